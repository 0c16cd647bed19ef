/*
 * Draws a retime as two separate images, a timeline and a contact sheet, each on a fresh canvas
 * returned to the caller. Both begin with the title and the same line of totals, and share the
 * helpers above them for text, durations and colours. The timeline places bands and ticks with one
 * linear scale from milliseconds to columns, so they line up. The contact sheet first settles on a
 * single cell size and derives the canvas and every position from it. Nothing is kept between
 * calls.
 */
#include "inspect/video/retime_drawing.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstdio>

namespace vantor::inspect {

namespace {

// Channels are in OpenCV's blue, green, red order, so the 215 in LOAD is its red.
const cv::Scalar PAPER(250, 250, 250);
const cv::Scalar INK(40, 40, 40);
const cv::Scalar FAINT(150, 150, 150);
const cv::Scalar GAME(120, 190, 110);  // green: game time
const cv::Scalar LOAD(50, 50, 215);    // red: a load
const cv::Scalar EMPTY(205, 205, 205);
constexpr int FONT = cv::FONT_HERSHEY_SIMPLEX;
constexpr double TEXT_SCALE = 0.5;
constexpr int TEXT_HEIGHT_PX = 14;

// The y given is the baseline: letters rise above it, so callers leave room over it and not under
// it.
void text(Frame& image, const std::string& line, int x, int baseline_y, const cv::Scalar& color = INK,
          double scale = TEXT_SCALE) {
    cv::putText(image, line, cv::Point(x, baseline_y), FONT, scale, color, 1, cv::LINE_AA);
}

// Measures with the font and thickness that text() draws with; pass the same scale to both, or
// centred labels shift.
int text_width(const std::string& line, double scale = TEXT_SCALE) {
    int baseline = 0;
    return cv::getTextSize(line, FONT, scale, 1, &baseline).width;
}

// The cast comes before the division, so 1500 ms gives 1.5 and not 1.
std::string duration_text(std::int64_t ms) { return seconds_text(double(ms) / 1000.0) + " s"; }

std::string totals_text(const RetimeSummary& summary) {
    return "real " + clock_text(summary.real_time_ms()) + "   loads " + std::to_string(summary.loads) + ": " +
           clock_text(summary.load_time_ms) + "   game " + clock_text(summary.game_time_ms());
}

// A tick step that puts about six to twelve labels on the range.
std::int64_t tick_step_ms(std::int64_t span_ms) {
    constexpr std::array<std::int64_t, 17> STEPS_S{1,   2,   5,    10,   15,   30,    60,    120,  300,
                                                   600, 900, 1800, 3600, 7200, 14400, 28800, 86400};
    // The steps must stay ascending, as the first one that fits at most ten whole times wins. A 95
    // s range gives 95, 47, 19 and then 9, so it gets a tick every 10 s.
    for (const std::int64_t step_s : STEPS_S) {
        if (span_ms / (step_s * 1000) <= 10) return step_s * 1000;
    }
    // Reached from eleven days on, where the one-day step stays and the labels simply grow in
    // number.
    return STEPS_S.back() * 1000;
}

// Ticks are multiples of whole seconds, so dropping the milliseconds loses nothing: 3725000
// becomes 1:02:05.
std::string tick_text(std::int64_t ms) {
    const std::int64_t s = ms / 1000;
    std::array<char, 32> buffer{};
    if (s >= 3600) {
        std::snprintf(buffer.data(), buffer.size(), "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    } else {
        std::snprintf(buffer.data(), buffer.size(), "%lld:%02lld", static_cast<long long>(s / 60),
                      static_cast<long long>(s % 60));
    }
    return buffer.data();
}

// The region shares the sheet's pixels, so copying into it paints the sheet. This holds only while
// the picture has the sheet's type, and the rectangle must lie wholly inside the sheet.
void paste(Frame& sheet, const Frame& picture_bgr, int x, int y) {
    picture_bgr.copyTo(sheet(cv::Rect(x, y, picture_bgr.cols, picture_bgr.rows)));
}

void empty_cell(Frame& sheet, int x, int y, int width_px, int height_px, const std::string& why) {
    cv::rectangle(sheet, cv::Rect(x, y, width_px, height_px), EMPTY, cv::FILLED);
    text(sheet, why, x + (width_px - text_width(why)) / 2, y + height_px / 2 + TEXT_HEIGHT_PX / 2, FAINT);
}

}  // namespace

// The sign is taken off first, since division and remainder of a negative number would put a minus
// into several fields. -65250 is split as 65250 and printed as -1:05.250.
std::string clock_text(std::int64_t ms) {
    const bool negative = ms < 0;
    const std::int64_t magnitude = negative ? -ms : ms;
    const long long s = magnitude / 1000;
    std::array<char, 40> buffer{};
    if (s >= 3600) {
        std::snprintf(buffer.data(), buffer.size(), "%s%lld:%02lld:%02lld.%03lld", negative ? "-" : "", s / 3600,
                      s / 60 % 60, s % 60, static_cast<long long>(magnitude % 1000));
    } else {
        std::snprintf(buffer.data(), buffer.size(), "%s%lld:%02lld.%03lld", negative ? "-" : "", s / 60, s % 60,
                      static_cast<long long>(magnitude % 1000));
    }
    return buffer.data();
}

Frame draw_timeline(const std::string& title, const RetimeSummary& summary, const std::vector<RetimedLoad>& loads) {
    constexpr int WIDTH_PX = 1200;
    constexpr int HEIGHT_PX = 170;
    constexpr int MARGIN_PX = 24;
    constexpr int BAR_TOP_PX = 80;
    constexpr int BAR_HEIGHT_PX = 44;
    const int bar_width_px = WIDTH_PX - 2 * MARGIN_PX;
    Frame image(HEIGHT_PX, WIDTH_PX, CV_8UC3, PAPER);

    text(image, title, MARGIN_PX, 22, INK, 0.55);
    std::string totals = totals_text(summary);
    // Among equally long loads the first in the list is named. An empty list gives end(), which
    // must be tested before it is read.
    const auto longest = std::max_element(loads.begin(), loads.end(), [](const RetimedLoad& a, const RetimedLoad& b) {
        return a.duration_ms() < b.duration_ms();
    });
    if (longest != loads.end()) {
        totals += "   longest: load " + std::to_string(longest->load) + ", " + duration_text(longest->duration_ms());
    }
    text(image, totals, MARGIN_PX, 46, INK, 0.55);

    // At least 1, because x_at divides by it and a range may be of zero length.
    const std::int64_t span_ms = std::max<std::int64_t>(summary.real_time_ms(), 1);
    // Multiplies in 64 bits before dividing, to keep the precision. With a range of 120000 ms from
    // 60000, the time 90000 lands at 24 + 30000 * 1152 / 120000 = 312. Times outside the range are
    // not clamped.
    auto x_at = [&](std::int64_t ms) {
        return MARGIN_PX + static_cast<int>((ms - summary.from_ms) * bar_width_px / span_ms);
    };
    // The whole bar is painted as game time and the loads go over it, so what no load covers stays
    // green.
    cv::rectangle(image, cv::Rect(MARGIN_PX, BAR_TOP_PX, bar_width_px, BAR_HEIGHT_PX), GAME, cv::FILLED);
    int next_label_x = 0;
    for (const auto& load : loads) {
        const int left = x_at(load.start_ms);
        const int right = std::max(x_at(load.end_ms), left + 1);
        cv::rectangle(image, cv::Rect(left, BAR_TOP_PX, right - left, BAR_HEIGHT_PX), LOAD, cv::FILLED);
        const std::string number = std::to_string(load.load);
        const int label_x = (left + right - text_width(number, 0.4)) / 2;
        // A number that would touch the last one drawn is left out, not moved. A label 7 px wide
        // at 100 blocks those starting before 113. This relies on the loads coming in order of
        // time.
        if (label_x >= next_label_x) {
            text(image, number, label_x, BAR_TOP_PX - 5, INK, 0.4);
            next_label_x = label_x + text_width(number, 0.4) + 6;
        }
    }

    const std::int64_t step_ms = tick_step_ms(summary.real_time_ms());
    // Rounds the start up to a multiple of the step, so labels are round times: from 12300 with a
    // 10000 step the first tick is 20000, while a start of 20000 is itself a tick.
    for (std::int64_t tick = (summary.from_ms + step_ms - 1) / step_ms * step_ms; tick <= summary.to_ms;
         tick += step_ms) {
        const int x = x_at(tick);
        cv::line(image, cv::Point(x, BAR_TOP_PX + BAR_HEIGHT_PX), cv::Point(x, BAR_TOP_PX + BAR_HEIGHT_PX + 6), INK);
        const std::string label = tick_text(tick);
        // Only the label is held inside the image; its tick line stays at the true time, so an end
        // label may sit off centre.
        const int label_x = std::clamp(x - text_width(label, 0.4) / 2, 0, WIDTH_PX - text_width(label, 0.4));
        text(image, label, label_x, BAR_TOP_PX + BAR_HEIGHT_PX + 22, INK, 0.4);
    }

    const int legend_y = HEIGHT_PX - 14;
    cv::rectangle(image, cv::Rect(MARGIN_PX, legend_y - 10, 14, 10), GAME, cv::FILLED);
    text(image, "game time", MARGIN_PX + 20, legend_y, INK, 0.4);
    cv::rectangle(image, cv::Rect(MARGIN_PX + 110, legend_y - 10, 14, 10), LOAD, cv::FILLED);
    text(image, "load (number above)", MARGIN_PX + 130, legend_y, INK, 0.4);
    return image;
}

// The loads decide the rows; thumbnails and notes are matched to them by index, and either list
// may be shorter.
Frame draw_contact_sheet(const std::string& title, const RetimeSummary& summary, const std::vector<RetimedLoad>& loads,
                         const std::vector<LoadThumbnails>& thumbnails, const std::vector<std::string>& notes) {
    constexpr int MARGIN_PX = 16;
    constexpr int GAP_PX = 10;
    constexpr int HEADER_PX = 56;
    constexpr int CAPTION_PX = 20;
    constexpr int TEXT_COLUMN_PX = 250;
    int cell_width_px = 240;
    int cell_height_px = 135;
    // One size serves the whole grid: that of the last picture found that is not empty, or 240 by
    // 135 when there is none. The pictures are expected to share a size, as paste() draws each at
    // its own.
    for (const auto& row : thumbnails) {
        for (const Frame* picture : {&row.before_bgr, &row.first_bgr, &row.after_bgr}) {
            if (!picture->empty()) {
                cell_width_px = picture->cols;
                cell_height_px = picture->rows;
            }
        }
    }
    const int row_height_px = CAPTION_PX + cell_height_px + GAP_PX;
    const int width_px = 2 * MARGIN_PX + 3 * (cell_width_px + GAP_PX) + TEXT_COLUMN_PX;
    // An empty list still gets one row, which holds the line saying so.
    const int rows = std::max<int>(static_cast<int>(loads.size()), 1);
    Frame sheet(HEADER_PX + rows * row_height_px + MARGIN_PX, width_px, CV_8UC3, PAPER);

    text(sheet, title, MARGIN_PX, 22, INK, 0.55);
    text(sheet, totals_text(summary), MARGIN_PX, 44, INK, 0.55);
    if (loads.empty()) {
        text(sheet, "no loads in the range", MARGIN_PX, HEADER_PX + CAPTION_PX + 10);
        return sheet;
    }
    for (std::size_t i = 0; i < loads.size(); ++i) {
        const RetimedLoad& load = loads[i];
        const int top = HEADER_PX + static_cast<int>(i) * row_height_px;
        const LoadThumbnails none;
        // Binds without a copy, so `none` has to live as long as `row`. A load beyond the
        // thumbnails shows three grey boxes.
        const LoadThumbnails& row = i < thumbnails.size() ? thumbnails[i] : none;
        struct Cell {
            const Frame& picture;
            std::string caption;
            const char* missing;
        };
        // end_frame is the first frame after the load. A load from 100 with end_frame 160 shows
        // frames 99, 100 and 160, and its text below reads 100 to 159.
        const Cell cells[] = {
            {row.before_bgr, "before: frame " + std::to_string(load.first_frame - 1), "no frame before"},
            {row.first_bgr, "first: frame " + std::to_string(load.first_frame), "not kept"},
            {row.after_bgr, "after: frame " + std::to_string(load.end_frame), "the range ends in it"},
        };
        for (int c = 0; c < 3; ++c) {
            const int x = MARGIN_PX + c * (cell_width_px + GAP_PX);
            text(sheet, cells[c].caption, x, top + CAPTION_PX - 6, INK, 0.42);
            if (cells[c].picture.empty()) {
                empty_cell(sheet, x, top + CAPTION_PX, cell_width_px, cell_height_px, cells[c].missing);
            } else {
                paste(sheet, cells[c].picture, x, top + CAPTION_PX);
            }
        }
        // Marks the middle cell, the load's own first frame. It lies 3 px outside the picture,
        // within the 10 px gap.
        cv::rectangle(sheet,
                      cv::Rect(MARGIN_PX + cell_width_px + GAP_PX - 3, top + CAPTION_PX - 3, cell_width_px + 6,
                               cell_height_px + 6),
                      LOAD, 2);
        const int x = MARGIN_PX + 3 * (cell_width_px + GAP_PX) + 4;
        text(sheet, "Load " + std::to_string(load.load), x, top + CAPTION_PX + 18, INK, 0.65);
        text(sheet, "start " + clock_text(load.start_ms), x, top + CAPTION_PX + 44);
        text(sheet, "end   " + clock_text(load.end_ms), x, top + CAPTION_PX + 64);
        text(sheet, "duration " + duration_text(load.duration_ms()), x, top + CAPTION_PX + 84);
        text(sheet,
             std::to_string(load.frames) + " frames: " + std::to_string(load.first_frame) + " to " +
                 std::to_string(load.end_frame - 1),
             x, top + CAPTION_PX + 104);
        // The colour hangs on the note's wording: one phrase must open the note, the other may
        // stand anywhere in it. Rewording either where notes are made turns the red off. A note is
        // one unwrapped line, cut at the sheet's edge.
        if (i < notes.size()) {
            // A load the log does not hold is the moderator's first question: in the load's red.
            const bool missing = notes[i].rfind("not in the log", 0) == 0 ||
                                 notes[i].find("not connected") != std::string::npos;
            text(sheet, notes[i], x, top + CAPTION_PX + 124, missing ? LOAD : INK);
        }
    }
    return sheet;
}

}  // namespace vantor::inspect
