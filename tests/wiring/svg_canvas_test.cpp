/*
 * Exercises a canvas that collects labels, wires and solid parts, then judges the layout and
 * prints it as SVG. Each scene is drawn on a fresh canvas, and layoutProblems tells what is in the
 * way of what. Owners and net numbers decide that: a label may lie on a part it belongs to, and
 * wires may meet within one net. The other tests cover text measuring, picture size and XML
 * escaping.
 */
#include "svg_canvas.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace orvane::wiring {
namespace {

constexpr WireStyle kStyle{"#000000", 2, ""};

TEST(TextBox, PlacesTheBoxByAnchorAndCountsCharactersNotBytes) {
  const TextStyle start{10, false, Anchor::Start, "#000"};
  const Rect ascii = textBox(100, 50, "ohm", start);
  // The omega takes two bytes in UTF-8, so this string has four bytes but three characters and
  // must measure as wide as "ohm".
  const Rect greek = textBox(100, 50, "oh\u03a9", start);
  EXPECT_DOUBLE_EQ(greek.w, ascii.w);
  EXPECT_DOUBLE_EQ(ascii.x, 100);
  EXPECT_LT(ascii.y, 50 - 7);         // capitals reach about 0.73 em above the baseline
  EXPECT_GT(ascii.bottom(), 50 + 2);  // descenders about 0.24 em below it

  TextStyle middle = start;
  middle.anchor = Anchor::Middle;
  EXPECT_DOUBLE_EQ(textBox(100, 50, "ohm", middle).x, 100 - ascii.w / 2);
  TextStyle end = start;
  end.anchor = Anchor::End;
  EXPECT_DOUBLE_EQ(textBox(100, 50, "ohm", end).right(), 100);
  // At least the 0.6 em a monospaced face advances per character.
  EXPECT_GE(ascii.w, 3 * 0.6 * 10);
}

struct Scene {
  const char* what;
  std::function<void(Canvas&)> draw;
  const char* problem;  // empty when the scene is clean
};

TEST(Canvas, FindsWhatWouldSpoilThePicture) {
  const TextStyle text{12, false, Anchor::Start, "#000"};
  const std::vector<Scene> scenes{
      {"two labels apart",
       [&](Canvas& c) {
         c.text(0, 20, "SDA", text);
         c.text(0, 50, "SCL", text);
       },
       ""},
      {"two labels on each other",
       [&](Canvas& c) {
         c.text(0, 20, "SDA", text);
         // SDA is at least 3 * 0.6 * 12 = 21.6 wide, so a label starting at 10 with its baseline 4
         // lower runs into it.
         c.text(10, 24, "SCL", text);
       },
       "text \"SDA\" overlaps text \"SCL\""},
      {"a label on a wire",
       [&](Canvas& c) {
         // The wire at y 16 passes 4 above the baseline, through the capitals, which reach up to
         // about 20 - 0.73 * 12 = 11.
         c.wire({{0, 16}, {100, 16}}, kStyle, 1, "SDA wire");
         c.text(0, 20, "SDA", text);
       },
       "lies on the wire SDA wire"},
      {"a label above its wire",
       [&](Canvas& c) {
         c.wire({{0, 30}, {100, 30}}, kStyle, 1, "SDA wire");
         c.text(0, 24, "SDA", text);
       },
       ""},
      {"a wire ending on a part's edge",
       [&](Canvas& c) {
         c.solid({100, 0, 50, 50}, c.newOwner());
         // The wire stops at x = 100, the part's left edge; touching the edge does not count as
         // running through.
         c.wire({{0, 25}, {100, 25}}, kStyle, 1, "SDA wire");
       },
       ""},
      {"a wire through a part",
       [&](Canvas& c) {
         c.solid({100, 0, 50, 50}, c.newOwner());
         c.wire({{0, 25}, {200, 25}}, kStyle, 1, "SDA wire");
       },
       "wire SDA wire runs through a part"},
      {"two nets crossing",
       [&](Canvas& c) {
         c.wire({{0, 25}, {100, 25}}, kStyle, 1, "SDA wire");
         c.wire({{50, 0}, {50, 100}}, kStyle, 2, "SCL wire");
       },
       "wire SDA wire meets wire SCL wire"},
      {"one net branching",
       [&](Canvas& c) {
         c.wire({{0, 25}, {100, 25}}, kStyle, 1, "3V3 rail");
         // Both wires carry net 1, so their contact at (50, 25) is a junction; the scene before
         // has nets 1 and 2 meeting there.
         c.wire({{50, 25}, {50, 100}}, kStyle, 1, "3V3 drop");
       },
       ""},
      {"a part's own label sticking out of it",
       [&](Canvas& c) {
         const Canvas::Owner part = c.newOwner();
         c.solid({0, 0, 30, 30}, part);
         // The owner lets the label lie on this part, but 15 characters need at least 108 of width
         // and the part has 30.
         c.text(2, 20, "BME280 breakout", text, part);
       },
       "sticks out of its part"},
      {"a stranger's label on a part",
       [&](Canvas& c) {
         c.solid({0, 0, 100, 30}, c.newOwner());
         c.text(2, 20, "SDA", text);
       },
       "lies on a part"},
  };
  for (const Scene& scene : scenes) {
    Canvas canvas;
    scene.draw(canvas);
    const std::vector<std::string> problems = canvas.layoutProblems();
    if (*scene.problem == '\0') {
      // The message is evaluated only when the check fails, so front() is not called on an empty
      // list.
      EXPECT_TRUE(problems.empty()) << scene.what << ": " << problems.front();
    } else {
      // Fatal, since front() below needs an element.
      ASSERT_FALSE(problems.empty()) << scene.what;
      EXPECT_NE(problems.front().find(scene.problem), std::string::npos)
          << scene.what << ": " << problems.front();
    }
  }
}

TEST(Canvas, SizesThePictureToFitEverythingWithAMargin) {
  Canvas canvas;
  const TextStyle text{12, false, Anchor::End, "#000"};
  // Anchored by its end at -300, the label reaches further left still, so it is in the picture
  // only if everything is shifted.
  canvas.text(-300, -40, "GP4 \u00b7 pin 6", text);
  canvas.wire({{-280, -45}, {250, -45}, {250, 200}}, kStyle, 1, "TX");
  const Rect all = canvas.bounds();
  for (const Canvas::Label& label : canvas.labels()) {
    EXPECT_GE(label.box.x, Canvas::kMargin - 1);
    EXPECT_GE(label.box.y, Canvas::kMargin - 1);
    EXPECT_LE(label.box.right(), all.w - Canvas::kMargin + 1);
  }
  // The wire alone spans y from -45 to 200, which is 245.
  EXPECT_GE(all.h, 245 + 2 * Canvas::kMargin);
  const std::string svg = canvas.svg("t");
  EXPECT_NE(svg.find("width=\"" + std::to_string(static_cast<int>(all.w)) + "\""),
            std::string::npos);
  EXPECT_NE(svg.find("<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>"), std::string::npos)
      << "an opaque background, or the picture is unreadable on a dark page";
}

TEST(Canvas, EscapesTextForXml) {
  Canvas canvas;
  canvas.text(0, 0, "a<b & \"c\"", {});
  const std::string svg = canvas.svg("x & y");
  EXPECT_NE(svg.find(">a&lt;b &amp; &quot;c&quot;</text>"), std::string::npos) << svg;
  EXPECT_NE(svg.find("<title>x &amp; y</title>"), std::string::npos);
  EXPECT_EQ(escapeXml("it's <ok>"), "it&apos;s &lt;ok&gt;");
}

}  // namespace
}  // namespace orvane::wiring
