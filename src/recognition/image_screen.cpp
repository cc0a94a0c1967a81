#include "recognition/image_screen.hpp"

#include <stdexcept>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/json_io.hpp"
#include "platform/text.hpp"

namespace vantrel {

namespace {

// A screenshot of an 8K screen as an uncompressed PNG is about 130 MB.
constexpr std::uintmax_t MAX_IMAGE_FILE_BYTES = 256u << 20;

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
  // Read through the wide file name and decoded from memory: cv::imread takes a narrow name.
  // Its failures (missing, a folder, too large) say why and name the file.
  std::string bytes = read_file_bytes(file, MAX_IMAGE_FILE_BYTES);
  cv::Mat img;
  if (!bytes.empty())
    img = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, bytes.data()), cv::IMREAD_COLOR);
  if (img.empty()) throw std::runtime_error("无法读取图片 " + platform::path_utf8(file));
  return std::make_shared<ImageScreen>(std::move(img));
}

std::vector<platform::ScreenRect> ImageScreen::displays() {
  const platform::ScreenRect all{0, 0, image_.cols, image_.rows};
  return {all, all};
}

std::unique_ptr<platform::ScreenGrabber> ImageScreen::open() { return std::make_unique<ImageGrabber>(image_); }

}  // namespace vantrel
