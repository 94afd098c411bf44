/*
 * Builds an SVG picture element by element while keeping the geometry needed to check it. Drawing
 * calls append markup to elements_ and ink boxes to inked_; text and wire also record boxes and
 * segments, and solid records an area without drawing anything. layoutProblems compares these
 * records with one another, so a conflict shows up whatever the order of drawing. Callers may use
 * negative coordinates: bounds takes the union of the ink boxes, and svg and labels move
 * everything by the same shift so that the picture starts at 0, 0.
 */
#include "svg_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvane::wiring {

namespace {

// A monospaced face advances 0.6 em or less; ink stays within 0.95 em above the baseline and
// 0.3 em below it, accents and descenders included.
constexpr double kAdvancePerEm = 0.62;
constexpr double kAscentPerEm = 0.95;
constexpr double kDescentPerEm = 0.3;
// Half the widest wire, so a text that clears a wire's centre line clears its ink too.
constexpr double kWireClearance = 2;

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out == "-0" ? "0" : out;
}

// Counts the bytes that do not continue a UTF-8 sequence, so a two-byte character takes one
// character's width, not two.
size_t codePoints(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

const char* anchorName(Anchor anchor) {
  switch (anchor) {
    case Anchor::Start:
      return "start";
    case Anchor::Middle:
      return "middle";
    case Anchor::End:
      return "end";
  }
  return "start";
}

bool horizontal(Point a, Point b) {
  return a.y == b.y;
}

// For an axis-parallel segment grown by half its stroke this is the inked area: (0, 0) to (10, 0)
// with grow 1.5 gives x -1.5, y -1.5, 13 wide and 3 high.
Rect segmentBox(Point a, Point b, double grow) {
  const double x = std::min(a.x, b.x);
  const double y = std::min(a.y, b.y);
  return {x - grow, y - grow, std::fabs(a.x - b.x) + 2 * grow, std::fabs(a.y - b.y) + 2 * grow};
}

// Strictly inside the rectangle for part of its length: ending on an edge is no crossing.
bool segmentEntersRect(Point a, Point b, const Rect& r) {
  // The later start and the earlier end of the two x ranges bound the shared stretch, which must
  // have some length. A rectangle from x 10 to 20 is not entered by a wire from 0 to 10, as 10 <
  // 10 fails.
  if (horizontal(a, b)) {
    return a.y > r.y && a.y < r.bottom() &&
           std::max(std::min(a.x, b.x), r.x) < std::min(std::max(a.x, b.x), r.right());
  }
  // Relies on wires running parallel to an axis: whatever is not horizontal is taken as vertical
  // at a.x.
  return a.x > r.x && a.x < r.right() &&
         std::max(std::min(a.y, b.y), r.y) < std::min(std::max(a.y, b.y), r.bottom());
}

// Ungrown boxes of axis-parallel segments are the segments themselves, so comparing boxes is
// exact. The comparisons include equality: meeting at one point already counts as touching.
bool segmentsTouch(Point a, Point b, Point c, Point d) {
  const Rect first = segmentBox(a, b, 0);
  const Rect second = segmentBox(c, d, 0);
  return first.x <= second.right() && second.x <= first.right() && first.y <= second.bottom() &&
         second.y <= first.bottom();
}

std::string describe(const Rect& r) {
  // Appended to one string: g++ 12 at -O3 takes "(" + std::string for an overlapping
  // copy and warns (-Wrestrict) where there is none.
  return std::string("(")
      .append(number(r.x))
      .append(", ")
      .append(number(r.y))
      .append(", ")
      .append(number(r.w))
      .append(" x ")
      .append(number(r.h))
      .append(")");
}

}  // namespace

bool Rect::overlaps(const Rect& other) const {
  return x < other.right() && other.x < right() && y < other.bottom() && other.y < bottom();
}

bool Rect::contains(const Rect& other) const {
  return other.x >= x && other.right() <= right() && other.y >= y && other.bottom() <= bottom();
}

// Estimates the size from the character count. Ten characters at size 12 take 10 * 0.62 * 12 =
// 74.4 across and 1.25 * 12 = 15 in height, starting 11.4 above the baseline; with Anchor::Middle
// the box begins 37.2 left of x.
Rect textBox(double x, double baseline, const std::string& text, const TextStyle& style) {
  const double width = static_cast<double>(codePoints(text)) * kAdvancePerEm * style.size;
  double left = x;
  if (style.anchor == Anchor::Middle) left = x - width / 2;
  if (style.anchor == Anchor::End) left = x - width;
  return {left, baseline - kAscentPerEm * style.size, width,
          (kAscentPerEm + kDescentPerEm) * style.size};
}

// Registers the area for layoutProblems; the visible outline has to be drawn separately, and the
// area does not count towards bounds.
void Canvas::solid(const Rect& area, Owner owner) {
  solids_.push_back({area, owner});
}

void Canvas::rect(const Rect& area, const char* fill, const char* stroke, double strokeWidth,
                  double radius) {
  std::string element = "<rect x=\"" + number(area.x) + "\" y=\"" + number(area.y) + "\" width=\"" +
                        number(area.w) + "\" height=\"" + number(area.h) + "\"";
  if (radius > 0) element += " rx=\"" + number(radius) + "\"";
  element += std::string(" fill=\"") + fill + "\" stroke=\"" + stroke + "\" stroke-width=\"" +
             number(strokeWidth) + "\"/>";
  elements_.push_back(element);
  // SVG centres a stroke on its outline, so half of it lies outside the given area.
  inked_.push_back({area.x - strokeWidth / 2, area.y - strokeWidth / 2, area.w + strokeWidth,
                    area.h + strokeWidth});
}

void Canvas::circle(Point centre, double radius, const char* fill, const char* stroke,
                    double strokeWidth) {
  elements_.push_back("<circle cx=\"" + number(centre.x) + "\" cy=\"" + number(centre.y) +
                      "\" r=\"" + number(radius) + "\" fill=\"" + fill + "\" stroke=\"" + stroke +
                      "\" stroke-width=\"" + number(strokeWidth) + "\"/>");
  const double reach = radius + strokeWidth / 2;
  inked_.push_back({centre.x - reach, centre.y - reach, 2 * reach, 2 * reach});
}

void Canvas::line(Point from, Point to, const char* stroke, double width) {
  elements_.push_back("<line x1=\"" + number(from.x) + "\" y1=\"" + number(from.y) + "\" x2=\"" +
                      number(to.x) + "\" y2=\"" + number(to.y) + "\" stroke=\"" + stroke +
                      "\" stroke-width=\"" + number(width) + "\"/>");
  inked_.push_back(segmentBox(from, to, width / 2));
}

void Canvas::polygon(const std::vector<Point>& corners, const char* fill, const char* stroke,
                     double strokeWidth) {
  std::string points;
  // Only x and y of this box are used; the far edges are tracked apart because the width is not
  // known until all corners are seen.
  Rect box{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), 0, 0};
  double right = std::numeric_limits<double>::lowest();
  double bottom = std::numeric_limits<double>::lowest();
  for (const Point& p : corners) {
    if (!points.empty()) points += ' ';
    points += number(p.x) + "," + number(p.y);
    box.x = std::min(box.x, p.x);
    box.y = std::min(box.y, p.y);
    right = std::max(right, p.x);
    bottom = std::max(bottom, p.y);
  }
  elements_.push_back("<polygon points=\"" + points + "\" fill=\"" + fill + "\" stroke=\"" +
                      stroke + "\" stroke-width=\"" + number(strokeWidth) +
                      "\" stroke-linejoin=\"round\"/>");
  const double reach = strokeWidth / 2;
  inked_.push_back(
      {box.x - reach, box.y - reach, right - box.x + 2 * reach, bottom - box.y + 2 * reach});
}

void Canvas::text(double x, double baseline, const std::string& text, const TextStyle& style,
                  Owner owner) {
  std::string element = "<text x=\"" + number(x) + "\" y=\"" + number(baseline) +
                        "\" font-size=\"" + number(style.size) + "\"";
  if (style.bold) element += " font-weight=\"bold\"";
  if (style.anchor != Anchor::Start) {
    element += std::string(" text-anchor=\"") + anchorName(style.anchor) + "\"";
  }
  element += std::string(" fill=\"") + style.colour + "\">" + escapeXml(text) + "</text>";
  elements_.push_back(element);
  // Measured on the unescaped text: an ampersand prints as one character though its entity has
  // five.
  const Rect box = textBox(x, baseline, text, style);
  inked_.push_back(box);
  texts_.push_back({box, text, owner});
}

void Canvas::wire(const std::vector<Point>& path, const WireStyle& style, int net,
                  const std::string& title) {
  std::string points;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) {
      points += ' ';
      // A path of n points leaves n - 1 segments, each with the path's net and title, so
      // layoutProblems lets a wire meet itself at its bends.
      segments_.push_back({path[i - 1], path[i], net, title});
      inked_.push_back(segmentBox(path[i - 1], path[i], style.width / 2));
    }
    points += number(path[i].x) + "," + number(path[i].y);
  }
  std::string element = "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"" +
                        style.colour + "\" stroke-width=\"" + number(style.width) + "\"";
  if (*style.dash != '\0') element += std::string(" stroke-dasharray=\"") + style.dash + "\"";
  element += " stroke-linejoin=\"round\"><title>" + escapeXml(title) + "</title></polyline>";
  elements_.push_back(element);
}

std::vector<std::string> Canvas::layoutProblems() const {
  std::vector<std::string> problems;
  for (size_t i = 0; i < texts_.size(); ++i) {
    const Text& text = texts_[i];
    for (size_t j = i + 1; j < texts_.size(); ++j) {
      if (text.box.overlaps(texts_[j].box)) {
        problems.push_back("text \"" + text.text + "\" overlaps text \"" + texts_[j].text + "\"");
      }
    }
    for (const Solid& solid : solids_) {
      // An owned text must fit each solid that carries its owner id, so a part should register one
      // enclosing area. Owner 0 matches no id from newOwner, which counts from 1, so a free text
      // must keep clear of all those areas.
      if (solid.owner == text.owner && !solid.area.contains(text.box)) {
        problems.push_back("text \"" + text.text + "\" " + describe(text.box) +
                           " sticks out of its part " + describe(solid.area));
      } else if (solid.owner != text.owner && solid.area.overlaps(text.box)) {
        problems.push_back("text \"" + text.text + "\" lies on a part " + describe(solid.area));
      }
    }
    for (const Segment& segment : segments_) {
      if (segmentBox(segment.from, segment.to, kWireClearance).overlaps(text.box)) {
        problems.push_back("text \"" + text.text + "\" lies on the wire " + segment.title);
      }
    }
  }
  for (size_t i = 0; i < segments_.size(); ++i) {
    const Segment& segment = segments_[i];
    for (const Solid& solid : solids_) {
      // Net and owner give no exemption here: even a part's own wire has to stop at the edge.
      if (segmentEntersRect(segment.from, segment.to, solid.area)) {
        problems.push_back("wire " + segment.title + " runs through a part " +
                           describe(solid.area));
      }
    }
    for (size_t j = i + 1; j < segments_.size(); ++j) {
      const Segment& other = segments_[j];
      // Segments of one net may join, branch or cross freely.
      if (other.net != segment.net &&
          segmentsTouch(segment.from, segment.to, other.from, other.to)) {
        problems.push_back("wire " + segment.title + " meets wire " + other.title);
      }
    }
  }
  return problems;
}

Rect Canvas::bounds() const {
  double left = std::numeric_limits<double>::max();
  double top = std::numeric_limits<double>::max();
  double right = std::numeric_limits<double>::lowest();
  double bottom = std::numeric_limits<double>::lowest();
  for (const Rect& r : inked_) {
    left = std::min(left, r.x);
    top = std::min(top, r.y);
    right = std::max(right, r.right());
    bottom = std::max(bottom, r.bottom());
  }
  // Whole pixels, so a renderer's canvas is exactly this size.
  const double x = std::floor(left - kMargin);
  // The origin is rounded down first and the size is taken from it, so rounding does not trim the
  // margin: ink from -12.3 to 100.2 gives x = -29 and a width of 117 + 29 = 146.
  const double y = std::floor(top - kMargin);
  return {x, y, std::ceil(right + kMargin) - x, std::ceil(bottom + kMargin) - y};
}

Point Canvas::shift() const {
  const Rect all = bounds();
  return {-all.x, -all.y};
}

std::vector<Canvas::Label> Canvas::labels() const {
  const Point by = shift();
  std::vector<Label> out;
  for (const Text& text : texts_) {
    out.push_back({{text.box.x + by.x, text.box.y + by.y, text.box.w, text.box.h}, text.text});
  }
  return out;
}

std::string Canvas::svg(const std::string& title) const {
  const Rect all = bounds();
  const Point by = shift();
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(all.w) + "\" height=\"" +
         number(all.h) + "\" viewBox=\"0 0 " + number(all.w) + " " + number(all.h) +
         "\" font-family=\"" + escapeXml(kFontFamily) + "\">\n";
  out += "<title>" + escapeXml(title) + "</title>\n";
  // Opaque, so the picture reads the same on a dark page.
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  // The elements keep the callers' coordinates and the group moves them as a whole. The background
  // stays outside it, or the shift would move it off the picture's corner.
  out += "<g transform=\"translate(" + number(by.x) + " " + number(by.y) + ")\">\n";
  for (const std::string& element : elements_) out += element + "\n";
  out += "</g>\n</svg>\n";
  return out;
}

// Replaces the five characters that have predefined XML entities, so the result fits element text
// and quoted attributes alike. Working one character at a time keeps the ampersand of a new entity
// from being escaped again.
std::string escapeXml(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace orvane::wiring
