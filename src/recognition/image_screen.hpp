#pragma once
// A saved screenshot standing in for the screen: the same regions and capture path, so a misread
// that a player reports can be replayed exactly.
#include <filesystem>

#include <opencv2/core.hpp>

#include "platform/screen.hpp"

namespace vantrel {

class ImageScreen : public platform::ScreenService {
 public:
  explicit ImageScreen(cv::Mat bgr) : image_(std::move(bgr)) {}
  // Throws std::runtime_error when the file is not a readable PNG or JPEG.
  static std::shared_ptr<ImageScreen> from_file(const std::filesystem::path& file);

  std::vector<platform::ScreenRect> displays() override;
  std::unique_ptr<platform::ScreenGrabber> open() override;

 private:
  cv::Mat image_;
};

}  // namespace vantrel
