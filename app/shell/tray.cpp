/*
 * Draws the tray picture with Cairo and returns it as RGBA bytes with straight alpha, and supplies
 * the menu's texts. The figure is described in a 16-unit square; transforms set before each shape
 * take it to pixels. With the dot, the order is figure, cleared ring, dot, because each step
 * paints over the one before. The finished surface is then read pixel by pixel and its
 * premultiplied colours are converted back.
 */
#include "shell/tray.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

namespace qv_tray_lib::tray {

namespace {

// Only the first point is set for a move or a line, and add_path reads no other for them.
Step move(double x, double y) { return {Step::Kind::move, {{{x, y}}}}; }
Step line(double x, double y) { return {Step::Kind::line, {{{x, y}}}}; }
Step curve(Point a, Point b, Point c) { return {Step::Kind::curve, {{a, b, c}}}; }

struct Paint {
  double r, g, b, a;
};

Paint rgba(int r, int g, int b, int a) { return {r / 255.0, g / 255.0, b / 255.0, a / 255.0}; }

void set_paint(cairo_t* cr, Paint p) { cairo_set_source_rgba(cr, p.r, p.g, p.b, p.a); }

// Appends to the current path, so the caller starts a new one first. Cairo transforms points as
// they are added, so the matrix must be set before this call.
void add_path(cairo_t* cr, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    switch (s.kind) {
      case Step::Kind::move: cairo_move_to(cr, s.p[0].x, s.p[0].y); break;
      case Step::Kind::line: cairo_line_to(cr, s.p[0].x, s.p[0].y); break;
      case Step::Kind::curve:
        cairo_curve_to(cr, s.p[0].x, s.p[0].y, s.p[1].x, s.p[1].y, s.p[2].x, s.p[2].y);
        break;
      case Step::Kind::close: cairo_close_path(cr); break;
    }
  }
}

// Design units to pixels for the figure: centre it on (8, 8) at 13.5 units,
// then the 16-unit square to 36 pixels. Cairo applies the last call first.
void figure_transform(cairo_t* cr) {
  cairo_identity_matrix(cr);
  cairo_scale(cr, 2.25, 2.25);
  cairo_translate(cr, 8, 8);
  // The figure runs from 1.4 (head top) to 13.7 (base), 12.3 units with its middle at 7.55; 12.3 *
  // 45 / 41 = 13.5. The quotient is taken in float, and a double one would differ slightly.
  const double k = static_cast<double>(45.0f / 41.0f);
  cairo_scale(cr, k, k);
  cairo_translate(cr, -8, -7.55);
}

// Leaves out the figure's 45/41 scaling: the dot at (13.5, 2.5) with radius 2.5 lands on (30.375,
// 5.625) with radius 5.625, touching the top and right edges.
void dot_transform(cairo_t* cr) {
  cairo_identity_matrix(cr);
  cairo_scale(cr, 2.25, 2.25);
}

// Drops any path in progress; otherwise Cairo would join the old current point to the arc with a
// line.
void circle(cairo_t* cr, double cx, double cy, double r) {
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * std::numbers::pi);
  cairo_close_path(cr);
}

// Needs a nonzero alpha, as it divides by it. Colour 100 at alpha 217 gives 117.51, rounded to
// 118; the clamp keeps rounding from passing 255.
std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) {
  const double k = a / 255.0;
  const double v = std::clamp(c / k + 0.5, 0.0, 255.0);
  return static_cast<std::uint8_t>(v);
}

}  // namespace

// The body without the head, as one closed outline mirrored about x = 8. The curves at the collar
// and base are quarter circles of radius 0.5 and 0.9.
std::vector<Step> pawn() {
  return {
      move(5.9, 5.75),
      line(10.1, 5.75),
      curve({10.3761425, 5.75}, {10.6, 5.9738574}, {10.6, 6.25}),
      curve({10.6, 6.5261426}, {10.3761425, 6.75}, {10.1, 6.75}),
      line(9.15, 6.75),
      curve({9.25, 8.5}, {10.1, 10}, {10.8, 11.2}),
      line(11.3, 11.2),
      curve({11.7970562, 11.2}, {12.2, 11.6029444}, {12.2, 12.1}),
      line(12.2, 12.8),
      curve({12.2, 13.2970562}, {11.7970562, 13.7}, {11.3, 13.7}),
      line(4.7, 13.7),
      curve({4.20294333, 13.7}, {3.8, 13.2970562}, {3.8, 12.8}),
      line(3.8, 12.1),
      curve({3.8, 11.6029444}, {4.20294333, 11.2}, {4.7, 11.2}),
      line(5.2, 11.2),
      curve({5.9, 10}, {6.75, 8.5}, {6.85, 6.75}),
      line(5.9, 6.75),
      curve({5.6238575, 6.75}, {5.4, 6.5261426}, {5.4, 6.25}),
      curve({5.4, 5.9738574}, {5.6238575, 5.75}, {5.9, 5.75}),
      {Step::Kind::close, {}},
  };
}

// The dot flag picks the shapes and style picks the colours, independently: a dot with a style
// other than 1 is drawn in opaque black.
std::vector<std::uint8_t> tray_rgba(bool dot, int style) {
  const Paint figure = style == 1 ? rgba(0, 0, 0, 217) : rgba(0, 0, 0, 255);
  const Paint dot_paint = style == 1 ? rgba(255, 59, 48, 255) : rgba(0, 0, 0, 255);

  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, k_side, k_side), cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> owner(cairo_create(surface.get()), cairo_destroy);
  cairo_t* cr = owner.get();
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);

  figure_transform(cr);
  set_paint(cr, figure);
  circle(cr, 8, 3.45, 2.05);
  // The head ends at 3.45 + 2.05 = 5.5 and the filled body starts at 5.75, so the translucent
  // figure has no overlap that would show darker.
  cairo_fill(cr);

  cairo_new_path(cr);
  add_path(cr, pawn());
  if (!dot) {
    cairo_set_line_width(cr, 1.25);  // in design units: the transform scales it
    cairo_set_miter_limit(cr, 4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
  } else {
    cairo_fill(cr);
    dot_transform(cr);
    // Clearing a circle of radius 3.5 before drawing one of 2.5 leaves a transparent ring around
    // the dot, cut out of the figure.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    circle(cr, 13.5, 2.5, 3.5);
    cairo_fill(cr);
    // Without this the dot would be erased as well instead of painted.
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    set_paint(cr, dot_paint);
    circle(cr, 13.5, 2.5, 2.5);
    cairo_fill(cr);
  }
  // Cairo requires a flush before the pixels are read directly, so that pending drawing is in
  // them.
  cairo_surface_flush(surface.get());

  // Cairo keeps premultiplied ARGB in native-endian 32-bit words.
  std::vector<std::uint8_t> out;
  out.reserve(k_bytes);
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < k_side; ++y) {
    for (int x = 0; x < k_side; ++x) {
      std::uint32_t px = 0;
      // Rows are stepped by the stride, which may be larger than the pixels need. Shifting the
      // whole word gives the channels on either byte order.
      std::memcpy(&px, data + y * stride + x * 4, 4);
      const auto a = static_cast<std::uint8_t>(px >> 24);
      auto r = static_cast<std::uint8_t>(px >> 16);
      auto g = static_cast<std::uint8_t>(px >> 8);
      auto b = static_cast<std::uint8_t>(px);
      // Alpha 0 would divide by zero and is stored as plain zeros; alpha 255 needs no conversion.
      if (a == 0) {
        r = g = b = 0;
      } else if (a != 255) {
        r = unpremultiply(r, a);
        g = unpremultiply(g, a);
        b = unpremultiply(b, a);
      }
      out.insert(out.end(), {r, g, b, a});
    }
  }
  return out;
}

// The ids are the same in both languages, so code that acts on them doesn't depend on the labels.
std::array<MenuItem, 2> menu_items(bool polish) {
  if (polish) return {{{"open", "Otwórz Brimwick Tray"}, {"quit", "Zakończ Brimwick Tray"}}};
  return {{{"open", "Open Brimwick Tray"}, {"quit", "Quit Brimwick Tray"}}};
}

}  // namespace qv_tray_lib::tray
