#include "recognition/onnx_ocr_engine.hpp"
#include "platform/text.hpp"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>

namespace vantrel {

namespace fs = std::filesystem;

namespace {

constexpr int REC_HEIGHT = 48;
constexpr int REC_MIN_WIDTH = 16;
constexpr int REC_MAX_WIDTH = 3200;
constexpr float DET_THRESHOLD = 0.3f;
constexpr float DET_BOX_THRESHOLD = 0.6f;
constexpr double DET_UNCLIP_RATIO = 1.5;
constexpr double DROP_SCORE = 0.5;

struct Model {
  std::unique_ptr<Ort::Session> session;
  std::string input_name;
  std::string output_name;
  std::mutex mutex;  // one inference at a time per session
};

// A model's first output, kept alive for as long as anything reads it.
struct Output {
  std::shared_ptr<Ort::Value> value;
  const float* data = nullptr;
  std::vector<int64_t> shape;
};

void set_env(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

}  // namespace

void prepare_recognition_runtime() {
  static std::once_flag once;
  std::call_once(once, [] {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // DisableTelemetryEvents() alone leaves the uploader running: on Linux onnxruntime still creates
    // ~/.cache/Microsoft/DeveloperTools/.onnxruntime/{deviceid,onnxruntime.db} when its first
    // environment starts, unless this variable is set by then. Newer releases read the second name.
    for (const char* name : {"ORT_DISABLE_TELEMETRY", "ORT_TELEMETRY_DISABLED"}) {
      if (platform::getenv_utf8(name) != "1") set_env(name, "1");
    }
  });
}

struct OnnxOcrEngine::Impl {
  Ort::Env env{ORT_LOGGING_LEVEL_ERROR, "vantrel-ocr"};
  Model det;
  Model rec;
  std::vector<std::string> dict;  // index i of the model output is dict[i - 1]; with has_space, the last index is a space
  bool has_space = true;
  int det_limit_side = 320;

  void load(Model& m, const fs::path& file, const Ort::SessionOptions& options) {
    if (!fs::exists(file)) throw std::runtime_error("找不到模型文件 " + platform::path_utf8(file));
    m.session = std::make_unique<Ort::Session>(env, file.c_str(), options);
    Ort::AllocatorWithDefaultOptions alloc;
    m.input_name = m.session->GetInputNameAllocated(0, alloc).get();
    m.output_name = m.session->GetOutputNameAllocated(0, alloc).get();
  }

  // Runs an N x 3 x H x W float tensor through a model.
  Output run(Model& m, std::vector<float>& input, const std::array<int64_t, 4>& in_shape) {
    auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    Ort::Value tensor = Ort::Value::CreateTensor<float>(mem, input.data(), input.size(), in_shape.data(), in_shape.size());
    const char* in_names[] = {m.input_name.c_str()};
    const char* out_names[] = {m.output_name.c_str()};
    std::vector<Ort::Value> outputs;
    {
      std::lock_guard lock(m.mutex);
      outputs = m.session->Run(Ort::RunOptions{nullptr}, in_names, &tensor, 1, out_names, 1);
    }
    Output out;
    out.value = std::make_shared<Ort::Value>(std::move(outputs[0]));
    out.shape = out.value->GetTensorTypeAndShapeInfo().GetShape();
    out.data = out.value->GetTensorData<float>();
    return out;
  }

  // Greedy CTC: best class per step, repeats collapsed, blanks (0) dropped.
  OcrItem decode(const float* probs, int steps, int classes) const {
    OcrItem item;
    const int64_t space = static_cast<int64_t>(dict.size()) + 1;
    int64_t previous = -1;
    double score_sum = 0;
    int kept = 0;
    for (int t = 0; t < steps; ++t) {
      const float* p = probs + static_cast<std::size_t>(t) * classes;
      const int64_t best = std::max_element(p, p + classes) - p;
      if (best != 0 && best != previous) {
        if (best <= static_cast<int64_t>(dict.size())) item.text += dict[best - 1];
        else if (has_space && best == space) item.text += ' ';
        score_sum += p[best];
        ++kept;
      }
      previous = best;
    }
    item.score = kept ? score_sum / kept : 0.0;
    return item;
  }

  // The dictionary must name every class of the recognition model but the blank (and the space,
  // when the model has one): a shorter or longer one shifts or drops characters without a word.
  void check_dictionary(const fs::path& file) {
    if (dict.empty()) throw std::runtime_error("OCR 字典为空: " + platform::path_utf8(file));
    const auto shape = rec.session->GetOutputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
    const int64_t classes = shape.size() == 3 ? shape[2] : -1;
    const auto n = static_cast<int64_t>(dict.size());
    if (classes <= 0 || classes == n + 2) return;  // a model that does not say is checked at its first read
    if (classes == n + 1) {
      has_space = false;
      return;
    }
    throw std::runtime_error(fmt::format("OCR 字典与识别模型不符: {} 有 {} 个字符，识别模型需要 {} 个（另有空白与空格两类）",
                                         platform::path_utf8(file), n, classes - 2));
  }
};

OnnxOcrEngine::OnnxOcrEngine(const fs::path& models_dir, OcrEngineSettings settings)
    : impl_((prepare_recognition_runtime(), std::make_unique<Impl>())) {
  impl_->env.DisableTelemetryEvents();  // the Windows event provider listens to this
  Ort::SessionOptions options;
  options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  options.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
  if (settings.limit_threads) {
    options.SetIntraOpNumThreads(settings.intra_threads);
    options.SetInterOpNumThreads(settings.inter_threads);
    options.AddConfigEntry("session.intra_op.allow_spinning", settings.allow_spinning ? "1" : "0");
    options.AddConfigEntry("session.inter_op.allow_spinning", settings.allow_spinning ? "1" : "0");
  }
  impl_->det_limit_side = settings.det_limit_side;
  impl_->load(impl_->det, models_dir / "ch_PP-OCRv4_det_infer.onnx", options);
  impl_->load(impl_->rec, models_dir / "ch_PP-OCRv4_rec_infer.onnx", options);

  const fs::path keys_file = models_dir / "ppocr_keys_v1.txt";
  std::ifstream keys(keys_file, std::ios::binary);
  if (!keys) throw std::runtime_error("找不到字典 " + platform::path_utf8(keys_file));
  for (std::string line; std::getline(keys, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    impl_->dict.push_back(line);
  }
  impl_->check_dictionary(keys_file);
}

OnnxOcrEngine::~OnnxOcrEngine() = default;

std::string OnnxOcrEngine::runtime_version() { return Ort::GetVersionString(); }

cv::Mat OnnxOcrEngine::crop_text_line(const cv::Mat& grey) {
  if (grey.empty()) return grey;
  cv::Mat blur, tophat;
  cv::GaussianBlur(grey, blur, cv::Size(3, 3), 0);
  const int k = std::max(9, (grey.rows / 3) | 1);  // wider than a stroke, narrower than a glow
  cv::morphologyEx(blur, tophat, cv::MORPH_TOPHAT, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k)));

  // Threshold: Otsu, but never below 45 % of the brightest text level, so faint noise stays out.
  cv::Mat scratch;
  const double otsu = cv::threshold(tophat, scratch, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  int hist[256] = {0};
  for (int y = 0; y < tophat.rows; ++y) {
    const auto* row = tophat.ptr<std::uint8_t>(y);
    for (int x = 0; x < tophat.cols; ++x) ++hist[row[x]];
  }
  const double total = static_cast<double>(tophat.total());
  double acc = 0;
  int p995 = 255;
  for (int v = 0; v < 256; ++v) {
    acc += hist[v];
    if (acc >= 0.995 * total) {
      p995 = v;
      break;
    }
  }
  const double t = std::max(otsu, 0.45 * p995);
  cv::Mat binary;
  cv::threshold(tophat, binary, t, 255, cv::THRESH_BINARY);
  cv::morphologyEx(binary, binary, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));

  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8);
  int largest = 0;
  for (int i = 1; i < n; ++i) largest = std::max(largest, stats.at<int>(i, cv::CC_STAT_AREA));
  if (largest == 0) return grey;
  struct Part {
    cv::Rect r;
    int area;
  };
  std::vector<Part> parts;
  for (int i = 1; i < n; ++i) {
    const int area = stats.at<int>(i, cv::CC_STAT_AREA);
    if (area < 0.05 * largest) continue;
    parts.push_back({cv::Rect(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                              stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT)),
                     area});
  }

  // The text line's rows: the run of rows around the busiest one that the parts fill well. Specks
  // and sparks above or below the name add little to any row, so they stay outside it.
  std::vector<double> rows(grey.rows, 0.0);
  for (const auto& p : parts)
    for (int y = p.r.y; y < p.r.y + p.r.height; ++y) rows[y] += static_cast<double>(p.area) / p.r.height;
  const int peak = static_cast<int>(std::max_element(rows.begin(), rows.end()) - rows.begin());
  int top = peak, bottom = peak;
  while (top > 0 && rows[top - 1] >= 0.15 * rows[peak]) --top;
  while (bottom + 1 < grey.rows && rows[bottom + 1] >= 0.15 * rows[peak]) ++bottom;
  const int band = bottom - top + 1;

  // The parts centred on those rows, grouped where they lie no more than two line heights apart (a
  // dense glyph on a small screen may have lost its strokes to the top-hat); the group with the
  // most ink is the name, stray marks away from it are left out.
  std::vector<Part> line;
  for (const auto& p : parts) {
    const int centre = p.r.y + p.r.height / 2;
    if (centre >= top - band / 4 && centre <= bottom + band / 4) line.push_back(p);
  }
  if (line.empty()) return grey;
  std::sort(line.begin(), line.end(), [](const Part& a, const Part& b) { return a.r.x < b.r.x; });
  cv::Rect box, group = line.front().r;
  long best_ink = -1, ink = line.front().area;
  for (std::size_t i = 1; i <= line.size(); ++i) {
    if (i < line.size() && line[i].r.x - (group.x + group.width) <= 2 * band) {
      group |= line[i].r;
      ink += line[i].area;
      continue;
    }
    if (ink > best_ink) best_ink = ink, box = group;
    if (i < line.size()) group = line[i].r, ink = line[i].area;
  }
  const int my = static_cast<int>(std::lround(0.4 * box.height));
  const int mx = static_cast<int>(std::lround(0.75 * box.height));
  const cv::Rect padded(box.x - mx, box.y - my, box.width + 2 * mx, box.height + 2 * my);
  const cv::Rect clipped = padded & cv::Rect(0, 0, grey.cols, grey.rows);
  return clipped.area() > 0 ? grey(clipped).clone() : grey;
}

namespace {

// A line image at the model's height, at least REC_MIN_WIDTH wide.
cv::Mat to_model_height(const cv::Mat& grey) {
  int w = static_cast<int>(std::ceil(REC_HEIGHT * static_cast<double>(grey.cols) / grey.rows));
  w = std::clamp(w, REC_MIN_WIDTH, REC_MAX_WIDTH);
  cv::Mat resized;
  cv::resize(grey, resized, cv::Size(w, REC_HEIGHT), 0, 0, cv::INTER_LINEAR);
  return resized;
}

}  // namespace

std::vector<LineRead> OnnxOcrEngine::read_lines(const std::vector<cv::Mat>& greys) {
  std::vector<LineRead> out(greys.size());
  std::vector<cv::Mat> lines;
  std::vector<std::size_t> index;  // lines[k] is the line of greys[index[k]]
  int width = 0;
  for (std::size_t i = 0; i < greys.size(); ++i) {
    if (greys[i].empty()) continue;
    cv::Mat grey = greys[i];
    if (grey.type() != CV_8UC1) cv::cvtColor(greys[i], grey, cv::COLOR_BGR2GRAY);
    lines.push_back(to_model_height(crop_text_line(grey)));
    index.push_back(i);
    width = std::max(width, lines.back().cols);
  }
  if (lines.empty()) return out;

  const std::size_t plane = static_cast<std::size_t>(REC_HEIGHT) * width;
  std::vector<float> input(lines.size() * 3 * plane);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    cv::Mat line = lines[k];
    if (line.cols < width) cv::copyMakeBorder(lines[k], line, 0, 0, 0, width - lines[k].cols, cv::BORDER_REPLICATE);
    float* c0 = input.data() + k * 3 * plane;
    for (int y = 0; y < REC_HEIGHT; ++y) {
      const auto* row = line.ptr<std::uint8_t>(y);
      float* dst = c0 + static_cast<std::size_t>(y) * width;
      for (int x = 0; x < width; ++x) dst[x] = row[x] / 127.5f - 1.0f;
    }
    std::copy(c0, c0 + plane, c0 + plane);
    std::copy(c0, c0 + plane, c0 + 2 * plane);
  }
  const Output result = impl_->run(impl_->rec, input, {static_cast<int64_t>(lines.size()), 3, REC_HEIGHT, width});
  if (result.shape.size() != 3 || result.shape[0] != static_cast<int64_t>(lines.size()))
    throw std::runtime_error("识别模型输出形状异常");
  const int steps = static_cast<int>(result.shape[1]), classes = static_cast<int>(result.shape[2]);
  if (classes != static_cast<int>(impl_->dict.size()) + (impl_->has_space ? 2 : 1))
    throw std::runtime_error("OCR 字典与识别模型不符");
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // A widened line's own steps end where its pixels end; the rest see only its edge.
    const int own = std::clamp(static_cast<int>(std::ceil(static_cast<double>(steps) * lines[k].cols / width)), 1, steps);
    LineRead& r = out[index[k]];
    r.scores.owner = result.value;
    r.scores.data = result.data + k * static_cast<std::size_t>(steps) * classes;
    r.scores.steps = own;
    r.scores.classes = classes;
    r.item = impl_->decode(r.scores.data, own, classes);
  }
  return out;
}

std::vector<std::string> OnnxOcrEngine::classes() const {
  std::vector<std::string> out{""};
  out.insert(out.end(), impl_->dict.begin(), impl_->dict.end());
  if (impl_->has_space) out.emplace_back(" ");
  return out;
}

OcrItem OnnxOcrEngine::recognize_line(const cv::Mat& grey) {
  if (grey.empty()) return {};
  cv::Mat line = to_model_height(grey);
  const int w = line.cols;
  const std::size_t plane = static_cast<std::size_t>(REC_HEIGHT) * w;
  std::vector<float> input(3 * plane);
  for (int y = 0; y < REC_HEIGHT; ++y) {
    const auto* row = line.ptr<std::uint8_t>(y);
    for (int x = 0; x < w; ++x) {
      const float v = row[x] / 127.5f - 1.0f;
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      input[i] = input[plane + i] = input[2 * plane + i] = v;
    }
  }
  const Output result = impl_->run(impl_->rec, input, {1, 3, REC_HEIGHT, w});
  if (result.shape.size() != 3) throw std::runtime_error("识别模型输出形状异常");
  const int classes = static_cast<int>(result.shape[2]);
  if (classes != static_cast<int>(impl_->dict.size()) + (impl_->has_space ? 2 : 1))
    throw std::runtime_error("OCR 字典与识别模型不符");
  return impl_->decode(result.data, static_cast<int>(result.shape[1]), classes);
}

namespace {

// Corners in the order top-left, top-right, bottom-right, bottom-left.
std::array<cv::Point2f, 4> ordered_corners(const cv::RotatedRect& r) {
  cv::Point2f pts[4];
  r.points(pts);
  std::sort(pts, pts + 4, [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
  cv::Point2f tl = pts[0], bl = pts[1], tr = pts[2], br = pts[3];
  if (tl.y > bl.y) std::swap(tl, bl);
  if (tr.y > br.y) std::swap(tr, br);
  return {tl, tr, br, bl};
}

cv::Mat rotate_crop(const cv::Mat& img, const std::array<cv::Point2f, 4>& box) {
  const float w = static_cast<float>(std::max(cv::norm(box[0] - box[1]), cv::norm(box[2] - box[3])));
  const float h = static_cast<float>(std::max(cv::norm(box[0] - box[3]), cv::norm(box[1] - box[2])));
  if (w < 1 || h < 1) return {};
  const cv::Point2f dst[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  cv::Mat m = cv::getPerspectiveTransform(box.data(), dst);
  cv::Mat out;
  cv::warpPerspective(img, out, m, cv::Size(static_cast<int>(w), static_cast<int>(h)), cv::INTER_CUBIC,
                      cv::BORDER_REPLICATE);
  if (out.rows >= 1.5 * out.cols) cv::rotate(out, out, cv::ROTATE_90_COUNTERCLOCKWISE);
  return out;
}

}  // namespace

OcrResult OnnxOcrEngine::read(const cv::Mat& grey_in, bool use_det) {
  if (grey_in.empty()) return {};
  cv::Mat grey = grey_in;
  if (grey.type() != CV_8UC1) cv::cvtColor(grey_in, grey, cv::COLOR_BGR2GRAY);

  if (!use_det) {
    OcrItem item = std::move(read_lines({grey}).front().item);
    if (item.text.empty()) return {};
    return {item};
  }

  // DB text detection on a copy no larger than the limit side, both sides multiples of 32.
  const double ratio = std::max(grey.cols, grey.rows) > impl_->det_limit_side
                           ? static_cast<double>(impl_->det_limit_side) / std::max(grey.cols, grey.rows)
                           : 1.0;
  const int rh = std::max(32, static_cast<int>(std::lround(grey.rows * ratio / 32.0)) * 32);
  const int rw = std::max(32, static_cast<int>(std::lround(grey.cols * ratio / 32.0)) * 32);
  cv::Mat resized;
  cv::resize(grey, resized, cv::Size(rw, rh));
  static const float mean[3] = {0.485f, 0.456f, 0.406f};
  static const float stdv[3] = {0.229f, 0.224f, 0.225f};
  std::vector<float> input(static_cast<std::size_t>(3) * rh * rw);
  const std::size_t plane = static_cast<std::size_t>(rh) * rw;
  for (int y = 0; y < rh; ++y) {
    const auto* row = resized.ptr<std::uint8_t>(y);
    for (int x = 0; x < rw; ++x)
      for (int c = 0; c < 3; ++c) input[c * plane + static_cast<std::size_t>(y) * rw + x] = (row[x] / 255.0f - mean[c]) / stdv[c];
  }
  const Output out = impl_->run(impl_->det, input, {1, 3, rh, rw});
  if (out.shape.size() != 4) throw std::runtime_error("检测模型输出形状异常");
  const int ph = static_cast<int>(out.shape[2]), pw = static_cast<int>(out.shape[3]);
  cv::Mat prob(ph, pw, CV_32FC1, const_cast<float*>(out.data));
  cv::Mat bitmap = prob > DET_THRESHOLD;

  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(bitmap, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  const double sx = static_cast<double>(grey.cols) / pw, sy = static_cast<double>(grey.rows) / ph;
  std::vector<std::array<cv::Point2f, 4>> boxes;
  for (const auto& contour : contours) {
    if (contour.size() < 3) continue;
    const cv::RotatedRect rect = cv::minAreaRect(contour);
    if (std::min(rect.size.width, rect.size.height) < 3) continue;
    // Mean probability inside the contour.
    const cv::Rect bounds = cv::boundingRect(contour) & cv::Rect(0, 0, pw, ph);
    cv::Mat mask = cv::Mat::zeros(bounds.size(), CV_8UC1);
    std::vector<cv::Point> shifted;
    for (const auto& p : contour) shifted.emplace_back(p.x - bounds.x, p.y - bounds.y);
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{shifted}, cv::Scalar(1));
    if (cv::mean(prob(bounds), mask)[0] < DET_BOX_THRESHOLD) continue;
    // Unclip: grow the box by area * ratio / perimeter on every side.
    const double area = rect.size.width * rect.size.height;
    const double perimeter = 2.0 * (rect.size.width + rect.size.height);
    const float d = static_cast<float>(area * DET_UNCLIP_RATIO / perimeter);
    cv::RotatedRect grown(rect.center, cv::Size2f(rect.size.width + 2 * d, rect.size.height + 2 * d), rect.angle);
    if (std::min(grown.size.width, grown.size.height) < 5) continue;
    auto corners = ordered_corners(grown);
    for (auto& p : corners) {
      p.x = std::clamp(static_cast<float>(p.x * sx), 0.0f, static_cast<float>(grey.cols - 1));
      p.y = std::clamp(static_cast<float>(p.y * sy), 0.0f, static_cast<float>(grey.rows - 1));
    }
    boxes.push_back(corners);
  }
  // Top to bottom, then left to right for boxes on the same line.
  std::sort(boxes.begin(), boxes.end(), [](const auto& a, const auto& b) {
    return a[0].y != b[0].y ? a[0].y < b[0].y : a[0].x < b[0].x;
  });
  for (int i = 0; i + 1 < static_cast<int>(boxes.size()); ++i) {
    for (int j = i; j >= 0; --j) {
      if (std::abs(boxes[j + 1][0].y - boxes[j][0].y) < 10 && boxes[j + 1][0].x < boxes[j][0].x) std::swap(boxes[j], boxes[j + 1]);
      else break;
    }
  }

  OcrResult result;
  for (const auto& box : boxes) {
    const cv::Mat crop = rotate_crop(grey, box);
    if (crop.empty()) continue;
    OcrItem item = recognize_line(crop);
    if (item.text.empty() || item.score < DROP_SCORE) continue;
    item.box.assign(box.begin(), box.end());
    result.push_back(std::move(item));
  }
  return result;
}

}  // namespace vantrel
