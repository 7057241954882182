#include "config/window_icon.h"

#include <gtest/gtest.h>

#include <vector>

namespace cartola {
namespace {

struct SizeCase {
    int wanted;
    int chosen;
};

class ChooseIconSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ChooseIconSizeTest, TakesTheClosestSizeAndTheLargerOnATie) {
    EXPECT_EQ(choose_icon_size(kIconSizes, GetParam().wanted), GetParam().chosen)
        << "wanted " << GetParam().wanted;
}

INSTANTIATE_TEST_SUITE_P(Cases, ChooseIconSizeTest,
                         ::testing::Values(SizeCase{48, 48}, SizeCase{16, 16}, SizeCase{256, 256},
                                           SizeCase{0, 32}, SizeCase{-4, 32}, SizeCase{1, 16},
                                           SizeCase{17, 16}, SizeCase{33, 32},
                                           SizeCase{20, 24},    // 16 and 24 are as close
                                           SizeCase{40, 48},    // 32 and 48 are as close
                                           SizeCase{192, 256},  // 128 and 256 are as close
                                           SizeCase{191, 128}, SizeCase{100000, 256}));

TEST(ChooseIconSize, DoesNotRelyOnTheOrderOfTheSizes) {
    const std::vector<int> sizes{256, 16, 48, 32};
    EXPECT_EQ(choose_icon_size(sizes, 40), 48);
    EXPECT_EQ(choose_icon_size(sizes, 0), 32);
    EXPECT_EQ(choose_icon_size(sizes, 2), 16);
}

TEST(ChooseIconSize, GivesNothingWithoutImages) {
    EXPECT_EQ(choose_icon_size({}, 32), std::nullopt);
}

TEST(IconKeyForSize, NamesTheEmbeddedImage) {
    EXPECT_EQ(icon_key_for_size(48), "/icons/48x48.png");
}

struct PixelCase {
    const char* name;
    bool has_alpha;
    std::vector<uint8_t> in;   // two pixels, one row
    std::vector<uint8_t> out;  // RGBA
};

class WindowIconPixelsTest : public ::testing::TestWithParam<PixelCase> {};

TEST_P(WindowIconPixelsTest, AppliesTheMaskOnlyToImagesWithoutAlpha) {
    const PixelCase& c = GetParam();
    platform::DecodedImage image;
    image.width = 2;
    image.height = 1;
    image.has_alpha = c.has_alpha;
    image.pixels.assign(c.in.begin(), c.in.end());
    const auto icon = make_window_icon_pixels(image);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 2);
    EXPECT_EQ(icon->height, 1);
    EXPECT_EQ(icon->pixels, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowIconPixelsTest,
    ::testing::Values(
        PixelCase{"AlphaKept",
                  true,
                  {10, 20, 30, 255, 40, 50, 60, 128},
                  {10, 20, 30, 255, 40, 50, 60, 128}},
        // One pixel with alpha is enough for the alpha to count: the other stays clear.
        PixelCase{"OneVisiblePixel",
                  true,
                  {10, 20, 30, 0, 40, 50, 60, 1},
                  {10, 20, 30, 0, 40, 50, 60, 1}},
        // An alpha channel of all 0 gives a mask of all 1: the image stays transparent.
        PixelCase{"AllClear", true, {10, 20, 30, 0, 40, 50, 60, 0}, {10, 20, 30, 0, 40, 50, 60, 0}},
        // No alpha channel gives a mask of all 0: the image is opaque.
        PixelCase{
            "NoAlphaChannel", false, {10, 20, 30, 40, 50, 60}, {10, 20, 30, 255, 40, 50, 60, 255}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowIconPixels, RefusesPixelsThatDoNotMatchTheSize) {
    platform::DecodedImage image;
    image.width = 2;
    image.height = 2;
    image.has_alpha = true;
    image.pixels.assign(12, '\x7f');  // three bytes a pixel, but the image claims alpha
    EXPECT_FALSE(make_window_icon_pixels(image));
    image.width = 0;
    image.pixels.clear();
    EXPECT_FALSE(make_window_icon_pixels(image));
}

}  // namespace
}  // namespace cartola
