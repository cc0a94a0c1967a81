#include "recognition/image_screen.hpp"

#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace vantrel {

namespace {
class ImageGrabber : public platform::ScreenGrabber {
 public:
  explicit ImageGrabber(const cv::Mat& image) : image_(image) {}
  platform::PixelImage grab(const platform::ScreenRect& r) override {
    const cv::Rect rect(r.left, r.top, r.width, r.height);
    if (r.width <= 0 || r.height <= 0 || (rect & cv::Rect(0, 0, image_.cols, image_.rows)) != rect)
      throw std::runtime_error("截图区域超出图片");
    cv::Mat bgra;
    cv::cvtColor(image_(rect), bgra, cv::COLOR_BGR2BGRA);
    platform::PixelImage out;
    out.width = r.width;
    out.height = r.height;
    out.bgra.assign(bgra.data, bgra.data + bgra.total() * 4);
    return out;
  }

 private:
  const cv::Mat& image_;
};
}  // namespace

std::shared_ptr<ImageScreen> ImageScreen::from_file(const std::filesystem::path& file) {
  cv::Mat img = cv::imread(file.string(), cv::IMREAD_COLOR);
  if (img.empty()) throw std::runtime_error("无法读取图片 " + file.string());
  return std::make_shared<ImageScreen>(std::move(img));
}

std::vector<platform::ScreenRect> ImageScreen::displays() {
  const platform::ScreenRect all{0, 0, image_.cols, image_.rows};
  return {all, all};
}

std::unique_ptr<platform::ScreenGrabber> ImageScreen::open() { return std::make_unique<ImageGrabber>(image_); }

}  // namespace vantrel
