/*
 * Checks the drawn tray pictures at chosen pixels, over whole regions and byte for byte against
 * golden files, and then the menu texts. The region tests measure from the dot's centre at
 * (30.375, 5.625) in pixels, so they depend on the geometry used for drawing. The golden files are
 * found through an environment variable or a path relative to the working directory.
 */
#include "shell/tray.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using qv_tray_lib::tray::k_bytes;
using qv_tray_lib::tray::k_side;
using qv_tray_lib::tray::tray_rgba;
using Pixel = std::array<int, 4>;

// Rows follow each other with four bytes a pixel, so (30, 5) starts at (5 * 36 + 30) * 4 = 840.
// Both coordinates must lie in 0 to k_side - 1.
Pixel at(const std::vector<std::uint8_t>& img, int x, int y) {
  const std::size_t i = (std::size_t(y) * k_side + x) * 4;
  return {img[i], img[i + 1], img[i + 2], img[i + 3]};
}

std::filesystem::path data_dir() {
  const char* d = std::getenv("QV_TEST_DATA");
  return d ? d : "app/tests/data";
}

// A file that can't be opened reads as empty, which the size check in the golden test then
// reports.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(TrayPicture, pixels_of_both_pictures) {
  struct Case {
    const char* what;
    bool dot;
    int style;
    int x, y;
    Pixel want;
  };
  // Pixel (18, 30) has its centre at 12.61 in design units down. The base spans 11.2 to 13.7 and
  // its outline covers 0.625 to each side, so 11.825 to 13.075 stays hollow.
  const Case cases[] = {
      // (18, 32): on the base's bottom outline; (18, 30): inside the base bar
      {"bottom outline, plain", false, 0, 18, 32, {0, 0, 0, 255}},
      {"hollow base, plain", false, 0, 18, 30, {0, 0, 0, 0}},
      {"base, dotted", true, 1, 18, 30, {0, 0, 0, 217}},
      // (18, 8): inside the head
      {"head, plain", false, 0, 18, 8, {0, 0, 0, 255}},
      {"head, dotted", true, 1, 18, 8, {0, 0, 0, 217}},
      // (18, 20): the neck's middle is hollow when only outlined, filled with the dot
      {"hollow neck, plain", false, 0, 18, 20, {0, 0, 0, 0}},
      {"filled neck, dotted", true, 1, 18, 20, {0, 0, 0, 217}},
      {"dot centre", true, 1, 30, 5, {255, 59, 48, 255}},
      {"no dot when plain", false, 0, 30, 5, {0, 0, 0, 0}},
      {"corner, plain", false, 0, 0, 0, {0, 0, 0, 0}},
      {"corner, dotted", true, 1, 0, 35, {0, 0, 0, 0}},
      {"far corner, dotted", true, 1, 35, 35, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(at(tray_rgba(c.dot, c.style), c.x, c.y), c.want) << c.what;
  }
}

TEST(TrayPicture, ring_round_the_dot_is_cleared) {
  const auto img = tray_rgba(true, 1);
  int checked = 0;
  for (int y = 0; y < k_side; ++y) {
    for (int x = 0; x < k_side; ++x) {
      // distance of the pixel's centre from the dot's centre
      const double d = std::hypot(x + 0.5 - 30.375, y + 0.5 - 5.625);
      // away from the anti-aliased edges at 5.625 and 7.875
      if (d > 6.4 && d < 7.3) {
        // A pixel reaches at most 0.71 from its centre, so from 6.4 outwards none touches the dot,
        // which ends at 5.625.
        EXPECT_EQ(at(img, x, y)[3], 0) << x << "," << y;
        ++checked;
      }
    }
  }
  // Guards against a band that matches no pixels, where the loop would pass without testing
  // anything.
  EXPECT_GT(checked, 10);
  // the head's edge reaches into the ring, so the clearing had something to clear
  const auto plain = tray_rgba(false, 0);
  bool figure_in_ring = false;
  for (int y = 0; y < k_side; ++y) {
    for (int x = 0; x < k_side; ++x) {
      const double d = std::hypot(x + 0.5 - 30.375, y + 0.5 - 5.625);
      if (d < 7.875 && at(plain, x, y)[3] > 0) figure_in_ring = true;
    }
  }
  EXPECT_TRUE(figure_in_ring);
  // The centre (22.5, 5.5) is 7.876 from the dot's centre, right on the clearing edge at 7.875, so
  // about half the pixel is cleared.
  EXPECT_LT(at(img, 22, 5)[3], at(plain, 22, 5)[3]) << "the head is cut by the ring's edge";
}

TEST(TrayPicture, straight_alpha_keeps_black_black_and_plain_has_no_red) {
  for (auto [dot, style] : {std::pair{false, 0}, std::pair{true, 1}}) {
    const auto img = tray_rgba(dot, style);
    ASSERT_EQ(img.size(), k_bytes);
    int red = 0;
    int partial = 0;
    for (int y = 0; y < k_side; ++y)
      for (int x = 0; x < k_side; ++x) {
        const Pixel p = at(img, x, y);
        if (p[0] > 0) ++red;
        // 6.5 takes in the dot's soft edge too, as 5.625 + 0.71 is about 6.34.
        const bool in_dot = std::hypot(x + 0.5 - 30.375, y + 0.5 - 5.625) < 6.5;
        // The figure's own alpha is 217 or 255, so anything between 0 and 217 is an edge pixel in
        // both pictures.
        if (!in_dot && p[3] > 0 && p[3] < 217) {
          ++partial;
          EXPECT_EQ(p[0] + p[1] + p[2], 0) << "edge pixel " << x << "," << y;
        }
        if (p[3] == 0) {
          EXPECT_EQ(p, (Pixel{0, 0, 0, 0}));
        }
      }
    EXPECT_GT(partial, 0) << "anti-aliased edges exist";
    if (dot) {
      // The dot covers about 99 pixels (pi * 5.625 squared), so 50 leaves ample room.
      EXPECT_GT(red, 50);
    } else {
      EXPECT_EQ(red, 0);
    }
  }
}

TEST(TrayPicture, whole_pictures_match_the_golden_files) {
  for (auto [dot, style, name] : {std::tuple{false, 0, "tray_plain.rgba"}, std::tuple{true, 1, "tray_dot.rgba"}}) {
    const auto golden = read_bytes(data_dir() / name);
    ASSERT_EQ(golden.size(), k_bytes) << name;
    EXPECT_TRUE(tray_rgba(dot, style) == golden) << name;
  }
}

TEST(TrayPicture, menu_in_both_languages) {
  const auto en = qv_tray_lib::tray::menu_items(false);
  EXPECT_EQ(en[0].id, "open");
  EXPECT_EQ(en[0].label, "Open Brimwick Tray");
  EXPECT_EQ(en[1].id, "quit");
  EXPECT_EQ(en[1].label, "Quit Brimwick Tray");
  const auto pl = qv_tray_lib::tray::menu_items(true);
  EXPECT_EQ(pl[0].label, "Otwórz Brimwick Tray");
  EXPECT_EQ(pl[1].label, "Zakończ Brimwick Tray");
}

}  // namespace
