#include "support/text_render.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <random>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "core/text.hpp"

namespace vantrel::test {

namespace {
struct Face {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  Face(const std::string& file, int index, int pixel_size) {
    if (FT_Init_FreeType(&lib)) throw std::runtime_error("FreeType init");
    if (FT_New_Face(lib, file.c_str(), index, &face) && FT_New_Face(lib, file.c_str(), 0, &face))
      throw std::runtime_error("cannot open font " + file);
    FT_Set_Pixel_Sizes(face, 0, pixel_size);
  }
  ~Face() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};
}  // namespace

void draw_text_centered(cv::Mat& bgr, const cv::Rect& rect, const std::string& text, const StripStyle& style) {
  const int px = std::max(8, static_cast<int>(rect.height * style.text_height_ratio));
  Face f(style.font, style.face_index, px);
  const std::u32string cps = utf8_to_u32(text);
  // First pass: width.
  long pen = 0;
  for (char32_t cp : cps) {
    if (FT_Load_Char(f.face, cp, FT_LOAD_DEFAULT)) continue;
    pen += f.face->glyph->advance.x >> 6;
  }
  const int ascender = static_cast<int>(f.face->size->metrics.ascender >> 6);
  const int descender = static_cast<int>(-(f.face->size->metrics.descender >> 6));
  int x = rect.x + static_cast<int>((rect.width - pen) / 2);
  const int baseline = rect.y + (rect.height + ascender - descender) / 2;
  for (char32_t cp : cps) {
    if (FT_Load_Char(f.face, cp, FT_LOAD_RENDER)) continue;
    const FT_GlyphSlot g = f.face->glyph;
    for (unsigned row = 0; row < g->bitmap.rows; ++row) {
      for (unsigned col = 0; col < g->bitmap.width; ++col) {
        const int yy = baseline - g->bitmap_top + static_cast<int>(row);
        const int xx = x + g->bitmap_left + static_cast<int>(col);
        if (yy < 0 || xx < 0 || yy >= bgr.rows || xx >= bgr.cols) continue;
        const double a = g->bitmap.buffer[row * g->bitmap.pitch + col] / 255.0;
        auto& p = bgr.at<cv::Vec3b>(yy, xx);
        for (int c = 0; c < 3; ++c) p[c] = cv::saturate_cast<uchar>(p[c] * (1 - a) + style.text_bgr[c] * a);
      }
    }
    x += static_cast<int>(g->advance.x >> 6);
  }
}

cv::Mat render_strip(const std::string& text, int width, int height, const StripStyle& style) {
  cv::Mat img(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    const double t = height > 1 ? static_cast<double>(y) / (height - 1) : 0;
    const cv::Vec3b c(cv::saturate_cast<uchar>(style.top_bgr[0] * (1 - t) + style.bottom_bgr[0] * t),
                      cv::saturate_cast<uchar>(style.top_bgr[1] * (1 - t) + style.bottom_bgr[1] * t),
                      cv::saturate_cast<uchar>(style.top_bgr[2] * (1 - t) + style.bottom_bgr[2] * t));
    img.row(y).setTo(c);
  }
  draw_text_centered(img, cv::Rect(0, 0, width, height), text, style);
  if (style.noise_sigma > 0) {
    cv::Mat noise(img.size(), CV_16SC3);
    cv::theRNG().state = style.seed;
    cv::randn(noise, 0, style.noise_sigma);
    cv::Mat tmp;
    img.convertTo(tmp, CV_16SC3);
    tmp += noise;
    tmp.convertTo(img, CV_8UC3);
  }
  return img;
}

}  // namespace vantrel::test
