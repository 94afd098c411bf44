// A small drawing surface that writes SVG and knows where everything it drew lies, so a layout
// can be checked before anyone prints it: labels inside the picture, no label over another
// label, a part or a wire, no wire through a part, no two nets crossing.
#pragma once

#include <string>
#include <vector>

namespace orvane::wiring {

struct Rect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;

  double right() const { return x + w; }
  double bottom() const { return y + h; }
  bool overlaps(const Rect& other) const;  // shares more than an edge
  bool contains(const Rect& other) const;
};

struct Point {
  double x;
  double y;
};

enum class Anchor { Start, Middle, End };

struct TextStyle {
  double size = 12;
  bool bold = false;
  Anchor anchor = Anchor::Start;
  const char* colour = "#000000";
};

struct WireStyle {
  const char* colour;
  double width;
  const char* dash;  // SVG stroke-dasharray, empty for solid
};

// Monospaced fonts that readers are likely to have; each advances at most 0.6 em a character.
inline constexpr const char* kFontFamily =
    "'DejaVu Sans Mono', Menlo, Consolas, 'Liberation Mono', 'Courier New', monospace";

// Where a text of this style may put ink, with room to spare for any font above.
Rect textBox(double x, double baseline, const std::string& text, const TextStyle& style);

class Canvas {
 public:
  // Everything a part owns (its outline, the texts inside it) carries the part's id; 0 is none.
  using Owner = int;

  Owner newOwner() { return ++lastOwner_; }

  // An outline that wires must not cross and texts must stay out of, unless they belong to it.
  void solid(const Rect& area, Owner owner);
  void rect(const Rect& area, const char* fill, const char* stroke, double strokeWidth,
            double radius = 0);
  void circle(Point centre, double radius, const char* fill, const char* stroke,
              double strokeWidth);
  void line(Point from, Point to, const char* stroke, double width);
  void polygon(const std::vector<Point>& corners, const char* fill, const char* stroke,
               double strokeWidth);
  // Owned texts must lie inside their owner's outline.
  void text(double x, double baseline, const std::string& text, const TextStyle& style,
            Owner owner = 0);
  // An axis-parallel wire of one net; wires of other nets must not touch it.
  void wire(const std::vector<Point>& path, const WireStyle& style, int net,
            const std::string& title);

  // Problems found in the layout, one line each; empty when it is fit to print.
  std::vector<std::string> layoutProblems() const;

  struct Label {
    Rect box;
    std::string text;
  };
  // Texts with their boxes in the coordinates of the written picture.
  std::vector<Label> labels() const;

  Rect bounds() const;  // everything drawn plus the margin
  std::string svg(const std::string& title) const;

  static constexpr double kMargin = 16;

 private:
  struct Segment {
    Point from;
    Point to;
    int net;
    std::string title;
  };
  struct Solid {
    Rect area;
    Owner owner;
  };
  struct Text {
    Rect box;
    std::string text;
    Owner owner;
  };

  Point shift() const;

  std::vector<std::string> elements_;  // drawing commands, in their own coordinates
  std::vector<Rect> inked_;
  std::vector<Segment> segments_;
  std::vector<Solid> solids_;
  std::vector<Text> texts_;
  Owner lastOwner_ = 0;
};

std::string escapeXml(const std::string& text);

}  // namespace orvane::wiring
