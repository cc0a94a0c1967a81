#pragma once
// Card name strips drawn with real CJK fonts (FreeType), for recognition tests and benchmarks.
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

namespace vantrel::test {

inline const char* NOTO_CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
inline const char* NOTO_CJK_BOLD = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";
inline const char* WQY_MICROHEI = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

struct StripStyle {
  std::string font = NOTO_CJK;
  int face_index = 2;  // Noto CJK: 2 = SC
  cv::Scalar text_bgr{235, 235, 235};
  cv::Scalar top_bgr{28, 22, 18};  // dark gradient top to bottom
  cv::Scalar bottom_bgr{12, 10, 8};
  double noise_sigma = 4.0;
  double text_height_ratio = 0.55;  // pixel size of the text against the strip height
  std::uint32_t seed = 1;
};

// A BGR strip of width x height with `text` centred on it.
cv::Mat render_strip(const std::string& text, int width, int height, const StripStyle& style = {});

// Draws `text` centred in `rect` of an existing BGR image.
void draw_text_centered(cv::Mat& bgr, const cv::Rect& rect, const std::string& text, const StripStyle& style);

}  // namespace vantrel::test
