#include "vantor_core/description_locator.h"

#include "vantor_core/inventory_calibration.h"
#include "vantor_core/small_dark_mask.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace vantor {

namespace {

// Below this size (small-frame pixels) a dark area is no description box.
constexpr int MIN_BOX_WIDTH = 100;
constexpr int MIN_BOX_HEIGHT = 50;
constexpr int EROSION_SIZE = 5;
// Half the width of the first band of small-frame columns searched around the cursor.
constexpr long long INITIAL_BAND_REACH = 128;

// Twice the median, so that a median between two values (x.5) stays an integer.
long long twice_median(std::vector<int> values) {
    const std::size_t n = values.size();
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(values.begin(), middle, values.end());
    const long long upper = *middle;
    if (n % 2 == 1) {
        return 2 * upper;
    }
    const long long lower = *std::max_element(values.begin(), middle);
    return lower + upper;
}

// The most frequent value among those strictly below (side < 0) or above (side > 0) the
// median, ties to the smaller value; none when that half holds no value.
std::optional<int> most_frequent(const std::vector<int>& values, long long twice_med, int side) {
    std::vector<int> half;
    for (int v : values) {
        const long long twice = 2LL * v;
        if ((side < 0 && twice < twice_med) || (side > 0 && twice > twice_med)) {
            half.push_back(v);
        }
    }
    if (half.empty()) {
        return std::nullopt;
    }
    std::sort(half.begin(), half.end());
    int best = half.front();
    std::size_t best_count = 0;
    for (std::size_t i = 0; i < half.size();) {
        std::size_t j = i;
        while (j < half.size() && half[j] == half[i]) {
            ++j;
        }
        if (j - i > best_count) {  // strictly more: the smaller value keeps a tie
            best = half[i];
            best_count = j - i;
        }
        i = j;
    }
    return best;
}

}  // namespace

std::optional<Rect> get_item_description_rect(const Frame& bgr, const Point& cursor) {
    DescriptionScratch scratch;
    return get_item_description_rect(bgr, cursor, scratch);
}

std::optional<Rect> get_item_description_rect(const Frame& bgr, const Point& cursor, DescriptionScratch& scratch) {
    const int w = small_frame_width(bgr);
    const int h = SMALL_FRAME_ROWS;
    const long long frame_w = bgr.cols;
    const long long frame_h = bgr.rows;
    const long long cx = floor_div(cursor.x * static_cast<long long>(w), frame_w);
    if (cx < 0 || cx > w) {
        return std::nullopt;  // no bounding rect reaches that column
    }

    // Only dark areas that touch the cursor's column (or the one before it, whose area ends
    // at the column) can be chosen, so the search starts on a band of columns around it and
    // widens the band on a side where such an area runs into it; the mask is computed once
    // per column. Outlines that lie within the band are the ones of the whole frame, in the
    // same order; areas cut by the band's sides do not reach the cursor's column, and an area
    // that encloses one that does reaches the column itself.

    cv::Mat& mask_storage = scratch.mask;
    cv::Mat& eroded_storage = scratch.eroded;
    if (mask_storage.rows != h || mask_storage.cols != w) {
        mask_storage.create(h, w, CV_8U);
        eroded_storage.create(h, w, CV_8U);
    }
    SmallDarkMask dark(bgr, DARK_BG_THRESHOLD, mask_storage);
    const int reach = EROSION_SIZE / 2;
    int first = static_cast<int>(std::max(0LL, cx - INITIAL_BAND_REACH));
    int last = static_cast<int>(std::min<long long>(w, cx + INITIAL_BAND_REACH));
    std::vector<std::vector<cv::Point>> contours;
    for (;;) {
        // The erosion of the band's columns needs `reach` columns on either side.
        dark.cover(first - reach, last + reach);
        const cv::Rect band = cv::Rect(first - reach, 0, last - first + 2 * reach, h) & cv::Rect(0, 0, w, h);
        // Erosion and outlines only where dark pixels are, with a margin of the kernel's
        // reach: the clear pixels beyond cannot survive the erosion and change nothing inside.
        cv::Rect found = cv::boundingRect(dark.mask()(band));
        if (found.empty()) {
            return std::nullopt;
        }
        found += band.tl();
        const cv::Rect area =
            cv::Rect(found.x - reach, found.y - reach, found.width + 2 * reach, found.height + 2 * reach) & band;
        cv::Mat eroded = eroded_storage(cv::Rect(0, 0, area.width, area.height));
        cv::erode(dark.mask()(area), eroded, cv::Mat(EROSION_SIZE, EROSION_SIZE, CV_8U, cv::Scalar(1)));
        const cv::Rect inner = cv::Rect(first, 0, last - first, h) & area;
        contours.clear();
        if (!inner.empty()) {
            cv::findContours(eroded(inner - area.tl()), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE, inner.tl());
        }

        bool widen_left = false;
        bool widen_right = false;
        for (const auto& contour : contours) {
            const cv::Rect r = cv::boundingRect(contour);
            if (r.x <= cx && cx <= r.x + r.width) {
                widen_left = widen_left || (r.x == first && first > 0);
                widen_right = widen_right || (r.x + r.width == last && last < w);
            }
        }
        if (!widen_left && !widen_right) {
            break;
        }
        const int width = last - first;
        first = widen_left ? std::max(0, first - width) : first;
        last = widen_right ? std::min(w, last + width) : last;
    }

    const std::vector<cv::Point>* chosen = nullptr;
    long long chosen_area = 0;
    for (const auto& contour : contours) {
        const cv::Rect r = cv::boundingRect(contour);
        if (r.width < MIN_BOX_WIDTH || r.height < MIN_BOX_HEIGHT) {
            continue;
        }
        if (r.x > cx || r.x + r.width < cx) {
            continue;
        }
        const long long area = static_cast<long long>(r.width) * r.height;
        if (chosen == nullptr || area > chosen_area) {
            chosen = &contour;
            chosen_area = area;
        }
    }
    if (chosen == nullptr) {
        return std::nullopt;
    }

    std::vector<int> xs;
    std::vector<int> ys;
    xs.reserve(chosen->size());
    ys.reserve(chosen->size());
    for (const auto& p : *chosen) {
        xs.push_back(p.x);
        ys.push_back(p.y);
    }
    const long long x_med = twice_median(xs);
    const long long y_med = twice_median(ys);
    const auto left = most_frequent(xs, x_med, -1);
    const auto right = most_frequent(xs, x_med, +1);
    const auto top_edge = most_frequent(ys, y_med, -1);
    const auto bottom_edge = most_frequent(ys, y_med, +1);
    if (!left || !right || !top_edge || !bottom_edge) {
        return std::nullopt;
    }
    return Rect{static_cast<int>(floor_div(*left * frame_w, w)), static_cast<int>(floor_div(*top_edge * frame_h, h)),
                static_cast<int>(floor_div(*right * frame_w, w)),
                static_cast<int>(floor_div(*bottom_edge * frame_h, h))};
}

}  // namespace vantor
