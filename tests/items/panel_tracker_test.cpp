// The panel tracker's per-frame decisions on small synthetic frames, against a record built by
// hand, with the requests recorded instead of sent; and its calibration.
#include "vantor_igt/items/panel_tracker.h"

#include "support/frames.h"
#include "support/log_capture.h"
#include "vantor_core/image_files.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace vantor {
namespace {

using testing::fill;
using testing::solid;
using testing::TempDir;

// A 180 x 320 panel: title strip and weapon-set probes on top, ten slot positions in a row
// (20 x 20 each, 30 apart), and room below for a description box.
constexpr int ROWS = 180;
// The last slot position starts at x = 10 + 9 * 30 = 280 and ends at 300, so a row of ten fits
// within this width.
constexpr int COLS = 320;
// Colours are in B,G,R order, like the pixels of the frames they are painted on.
const Color BACKGROUND(128, 128, 128);
const Color TITLE_OPEN(40, 180, 200);
const Color TITLE_CLOSED(100, 100, 100);
const Color EMPTY_SLOT(70, 70, 70);
const Color ITEM(30, 160, 200);
const Rect TITLE_RECT{10, 4, 60, 10};
const Rect SWAP_PRIMARY{250, 4, 255, 9};
const Rect SWAP_SECONDARY{260, 4, 265, 9};
// It starts 20 rows below the slot row, which ends at y = 40, so painting it leaves the slots and
// their probes unchanged.
const Rect DESCRIPTION_BOX{5, 60, 315, 150};

// The ten slot positions on screen; the secondary weapons share the primary ones'.
const std::vector<std::string> POSITIONS(SLOT_NAMES.begin(), SLOT_NAMES.begin() + 10);

// The secondary names have no entry in POSITIONS, so they must be folded onto the primary ones
// before a lookup by position; other names pass through as they are.
std::string position_of(const std::string& slot) {
    if (slot == "secondary_left") {
        return "primary_left";
    }
    return slot == "secondary_right" ? "primary_right" : slot;
}

// The rectangle follows from the index in POSITIONS: index 0 spans x 10 to 30 and index 2 spans 70
// to 90, all at y 20 to 40. The name must be a known slot, because one that is not found would
// count as index 10 and give a rectangle reaching past the frame's right edge.
Rect slot_rect(const std::string& slot) {
    const auto index = std::find(POSITIONS.begin(), POSITIONS.end(), position_of(slot)) - POSITIONS.begin();
    const int left = 10 + static_cast<int>(index) * 30;
    return Rect{left, 20, left + 20, 40};
}

// Size and type are compared first because cv::norm needs matching arrays, and two empty frames of
// the same type count as equal without calling it. NORM_INF is the largest difference in any
// channel, so 0 means every value is the same.
bool equal_pixels(const Frame& a, const Frame& b) {
    return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

// The centre of the slot: 10 is half its width, and y = 30 is halfway between 20 and 40. Both
// weapon sets give the same point for the same hand, so the cursor alone cannot tell them apart.
Point over(const std::string& slot) { return Point{slot_rect(slot).left + 10, 30}; }

// Describes what a synthetic frame shows; draw turns it into pixels. The setters return the object
// itself so they can be chained on a temporary, and the result has to be copied before that
// expression ends, as the scenarios do when they initialise a step.
struct Screen {
    bool open = true;
    std::set<std::string> empty;         // slot positions that show an empty slot
    bool secondary = false;              // the secondary weapon set is active
    bool description = false;            // an item description box is shown
    std::map<std::string, Color> items;  // colours of filled positions other than ITEM

    Screen& closed() {
        open = false;
        return *this;
    }
    // Replaces the whole set of empty positions instead of adding to it. The names are screen
    // positions, so an empty secondary weapon is given here as primary_left or primary_right.
    Screen& with_empty(std::set<std::string> positions) {
        empty = std::move(positions);
        return *this;
    }
    Screen& secondary_set() {
        secondary = true;
        return *this;
    }
    Screen& described() {
        description = true;
        return *this;
    }
    Screen& item(const std::string& position, Color color) {
        items[position] = color;
        return *this;
    }
};

// Paints a new frame on each call, so frames drawn from the same Screen have equal pixels but
// separate buffers.
Frame draw(const Screen& screen) {
    Frame frame = solid(ROWS, COLS, BACKGROUND);
    const Color title = screen.open ? TITLE_OPEN : TITLE_CLOSED;
    fill(frame, TITLE_RECT.left, TITLE_RECT.top, TITLE_RECT.right, TITLE_RECT.bottom, title);
    const Color bright(240, 240, 240);
    const Color dim(60, 60, 60);
    // The active weapon set's probe is bright and the other dim. Exactly one of the two is bright
    // in any drawn frame.
    fill(frame, SWAP_PRIMARY.left, SWAP_PRIMARY.top, SWAP_PRIMARY.right, SWAP_PRIMARY.bottom,
         screen.secondary ? dim : bright);
    fill(frame, SWAP_SECONDARY.left, SWAP_SECONDARY.top, SWAP_SECONDARY.right, SWAP_SECONDARY.bottom,
         screen.secondary ? bright : dim);
    for (const std::string& position : POSITIONS) {
        const Rect r = slot_rect(position);
        const auto custom = screen.items.find(position);
        // Being empty wins over a custom colour: a position in both collections is painted as an
        // empty slot.
        const Color look = screen.empty.contains(position) ? EMPTY_SLOT
                           : custom != screen.items.end()  ? custom->second
                                                           : ITEM;
        fill(frame, r.left, r.top, r.right, r.bottom, look);
    }
    if (screen.description) {
        fill(frame, DESCRIPTION_BOX.left, DESCRIPTION_BOX.top, DESCRIPTION_BOX.right, DESCRIPTION_BOX.bottom,
             Color(0, 0, 0));
    }
    return frame;
}

// The record a calibration of this panel would hold: references taken from the open panel
// with every slot empty.
std::shared_ptr<const Calibration> panel_calibration() {
    std::set<std::string> all(POSITIONS.begin(), POSITIONS.end());
    // The title is painted in its open colour here because a default Screen is open, so a closed
    // panel's title differs from the stored reference.
    const Frame reference = draw(Screen().with_empty(all));
    Calibration c;
    c.shape = Shape{ROWS, COLS, 3};
    c.inventory_rect = Rect{0, 50, COLS, ROWS};
    c.inventory_text_rect = TITLE_RECT;
    c.swap_primary_rect = SWAP_PRIMARY;
    c.swap_secondary_rect = SWAP_SECONDARY;
    // The clone gives the record its own pixels, where a plain rectangle of the frame would be a
    // view on the reference frame's buffer.
    c.inventory_text_bgr = get_image_rect(reference, TITLE_RECT).clone();
    // This runs over all slot names, not just the ten positions, so the secondary weapons get
    // entries of their own with the same rectangles as the primary ones.
    for (const std::string& slot : SLOT_NAMES) {
        const Rect r = slot_rect(slot);
        const int cx = (r.left + r.right) / 2;
        const int cy = (r.top + r.bottom) / 2;
        // A 10 x 10 patch in the middle of the 20 x 20 slot. For the first slot the centre is (20,
        // 30), so the probe spans x 15 to 25 and y 25 to 35, clear of the slot's borders.
        const Rect probe{cx - 5, cy - 5, cx + 5, cy + 5};
        c.item_slot_rects.emplace_back(slot, r);
        c.empty_item_slot_rects.emplace_back(slot, probe);
        c.empty_item_slot_bgr.emplace_back(slot, get_image_rect(reference, probe).clone());
    }
    return std::make_shared<const Calibration>(std::move(c));
}

// Builds the expected removal set. Every key belongs to "character", the same owner the item
// checks use.
SlotKeySet keys(std::initializer_list<std::string> slots) {
    SlotKeySet set;
    for (const auto& slot : slots) {
        set.insert(SlotKey{"character", slot});
    }
    return set;
}

struct ItemPost {
    SlotKey slot;
    std::optional<Frame> item_bgr;
    std::optional<Frame> description_bgr;
};

// Records the requests instead of sending them.
class RecordingService : public ItemServiceClient {
public:
    // The address and key just satisfy the base constructor; the two overrides below never contact
    // a server.
    RecordingService() : ItemServiceClient("https://items.invalid", "key") {}

    void post_item(const SlotKey& slot, const std::optional<Frame>& item_bgr,
                   const std::optional<Frame>& description_bgr) override {
        // Copying a Frame copies the image header and shares the pixels, so a test can still see
        // which buffer the tracker handed over.
        items.push_back({slot, item_bgr, description_bgr});
    }
    void post_remove_items(const SlotKeySet& emptied_item_slots) override {
        removals.push_back(emptied_item_slots);
        // The hook runs after the request is recorded but still inside the tracker's handle_frame,
        // which lets a test change something in the middle of a frame. An unset std::function is
        // skipped, since calling it would throw.
        if (during_removal) {
            during_removal();
        }
    }

    std::vector<ItemPost> items;
    std::vector<SlotKeySet> removals;
    std::function<void()> during_removal;
};

// A tracker with the record given, reporting to a service that records its requests.
struct Tracker : RecordingService {
    // The recording service is a base class, so it is constructed before panel, which receives a
    // reference to it, and destroyed after it. The record may be null, which stands for a panel
    // that is not calibrated.
    explicit Tracker(std::shared_ptr<const Calibration> record) : panel(*this, std::move(record)) {}
    void handle_frame(const Frame& bgr, const Cursor& cursor, long visible) {
        panel.handle_frame(bgr, cursor, visible);
    }
    PanelTracker panel;
};

// One frame of a scenario; a field left out keeps its default.
struct Step {
    // A default Screen is an open panel with the primary weapon set, every slot filled and no
    // description box.
    Screen screen;
    Cursor cursor{};
    long visible = 1;
    // Left unset, this is itself an expectation: the frame must send no removal request. The same
    // goes for item.
    std::optional<SlotKeySet> removal{};  // the removal request this frame sends, if any
    std::optional<std::string> item{};    // the slot of the item request this frame sends, if any
};

// The steps are consecutive frames given to one tracker, so each expectation depends on the steps
// before it.
struct Scenario {
    std::string name;
    std::vector<Step> steps;
};

const std::set<std::string> NONE_EMPTY;

TEST(PanelTracker, FrameSequences) {
    const Screen open{};
    // Items are reported when a description appears, not while it stays. With the cursor resting
    // on head, the frames found, found, not found, found report head on the first and the last.
    const Screen open_described = Screen().described();
    // Used to show that the hover test depends on the previous frame being open. After open,
    // closed, closed, open, open, the second and fifth frames report head. The fifth repeats the
    // report because the frames without a hover test in between cleared the hover state.
    const Screen closed_described = Screen().closed().described();
    // A removal request holds just the slots that became empty since the latest open frame. With
    // gloves known as empty, a later open frame showing gloves, belt and boots empty reports belt
    // and boots. Changing the weapon set makes its empty weapon slots count as new, even if they
    // were reported before the change.
    const std::vector<Scenario> scenarios{
        {"the first open frame reports its empty slots and runs no hover test",
         {{.screen = Screen().with_empty({"gloves", "belt", "head"}).described(),
           .cursor = over("amulet"),
           .removal = keys({"gloves", "belt", "head"})}}},
        {"a closed inventory keeps the empty slots of the latest open frame",
         {{.screen = Screen().with_empty({"gloves"}), .removal = keys({"gloves"})},
          {.screen = Screen().closed().with_empty({"gloves", "belt"})},
          {.screen = Screen().closed().with_empty({"gloves", "belt", "boots"})},
          {.screen = Screen().with_empty({"gloves", "belt", "boots"}), .removal = keys({"belt", "boots"})}}},
        {"a slot emptied, filled and emptied again is reported each time",
         {{.screen = open},
          {.screen = Screen().with_empty({"head"}), .removal = keys({"head"})},
          {.screen = open},
          {.screen = Screen().with_empty({"head"}), .removal = keys({"head"})}}},
        {"switching weapon sets reports the newly active set's empty weapon slots",
         {{.screen = Screen().with_empty({"primary_left", "primary_right"}),
           .removal = keys({"primary_left", "primary_right"})},
          {.screen = Screen().with_empty({"primary_left", "primary_right"}).secondary_set(),
           .removal = keys({"secondary_left", "secondary_right"})},
          {.screen = Screen().with_empty({"primary_left", "primary_right"}),
           .removal = keys({"primary_left", "primary_right"})}}},
        {"the hover test runs on the first closed frame, not on the second, nor on reopening",
         {{.screen = open},
          {.screen = closed_described, .cursor = over("head"), .item = "head"},
          {.screen = closed_described, .cursor = over("head")},
          {.screen = open_described, .cursor = over("head")},
          {.screen = open_described, .cursor = over("head"), .item = "head"}}},
        {"description found, found, not found, found gives two item requests",
         {{.screen = open},
          {.screen = open_described, .cursor = over("head"), .item = "head"},
          {.screen = open_described, .cursor = over("head")},
          {.screen = open, .cursor = over("head")},
          {.screen = open_described, .cursor = over("head"), .item = "head"}}},
        {"moving from one slot to another reports both items",
         {{.screen = open},
          {.screen = open_described, .cursor = over("head"), .item = "head"},
          {.screen = open_described, .cursor = over("amulet"), .item = "amulet"},
          {.screen = open_described, .cursor = over("head"), .item = "head"}}},
        {"a description over an empty slot sends nothing, also once the slot is filled",
         {{.screen = Screen().with_empty({"head"}), .removal = keys({"head"})},
          {.screen = Screen().with_empty({"head"}).described(), .cursor = over("head")},
          {.screen = open_described, .cursor = over("head")}}},
        {"any cursor-visible value but 0 counts as visible; 0 clears the hover state",
         {{.screen = open},
          {.screen = open_described, .cursor = over("head"), .visible = 2, .item = "head"},
          {.screen = open_described, .cursor = over("head"), .visible = 0},
          {.screen = open_described, .cursor = over("head"), .visible = -1, .item = "head"}}},
        {"no cursor clears the hover state",
         {{.screen = open},
          {.screen = open_described, .cursor = over("head"), .item = "head"},
          {.screen = open_described},
          {.screen = open_described, .cursor = over("head"), .item = "head"}}},
        {"a cursor outside every slot gives no hover state",
         {{.screen = open},
          {.screen = open_described, .cursor = over("head"), .item = "head"},
          {.screen = open_described, .cursor = Point{5, 100}},
          {.screen = open_described, .cursor = over("head"), .item = "head"}}},
        {"the secondary set's left weapon is reported under its own name",
         {{.screen = Screen().secondary_set()},
          {.screen = Screen().secondary_set().described(),
           .cursor = over("secondary_left"),
           .item = "secondary_left"}}},
    };

    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // A new tracker for each scenario, so no empty slots or hover state carry over from the
        // one before.
        Tracker tracker(panel_calibration());
        for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i + 1));
            const Step& step = scenario.steps[i];
            // The recorded requests pile up over the scenario, so each frame is judged by how much
            // the counts grow.
            const std::size_t removals_before = tracker.removals.size();
            const std::size_t items_before = tracker.items.size();

            tracker.handle_frame(draw(step.screen), step.cursor, step.visible);

            // This also catches unwanted requests, as the count must stay the same when none is
            // expected. It is fatal because back() on an empty vector is undefined.
            ASSERT_EQ(tracker.removals.size(), removals_before + (step.removal ? 1 : 0));
            if (step.removal) {
                EXPECT_EQ(tracker.removals.back(), *step.removal);
            }
            ASSERT_EQ(tracker.items.size(), items_before + (step.item ? 1 : 0));
            if (step.item) {
                // The key is in parentheses because the preprocessor would otherwise split the
                // macro's arguments at the comma inside the braces.
                EXPECT_EQ(tracker.items.back().slot, (SlotKey{"character", *step.item}));
            }
        }
    }
}

TEST(PanelTracker, UncalibratedFramesAreIgnored) {
    Calibration without_shape = *panel_calibration();
    // Resets the shape of the copy alone; the rest of the record stays complete, so the missing
    // shape is the one reason to ignore the frame.
    without_shape.shape.reset();
    struct Case {
        std::string name;
        std::shared_ptr<const Calibration> record;
        Frame frame;
    };
    // The rows and columns match the record, so the channel count alone makes this frame differ
    // from the calibrated shape.
    Frame grey(ROWS, COLS, CV_8UC1, cv::Scalar(128));
    const std::vector<Case> cases{
        {"no calibration", nullptr, draw(Screen().with_empty({"head"}).described())},
        {"a record without a shape", std::make_shared<const Calibration>(without_shape),
         draw(Screen().with_empty({"head"}).described())},
        {"a taller frame", panel_calibration(), solid(ROWS + 1, COLS, BACKGROUND)},
        {"a narrower frame", panel_calibration(), solid(ROWS, COLS - 1, BACKGROUND)},
        {"one channel", panel_calibration(), grey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tracker tracker(c.record);
        // One frame would prove too little, since a hover test needs an open frame before it. With
        // three, a frame wrongly accepted could also lead to an item request.
        for (int i = 0; i < 3; ++i) tracker.handle_frame(c.frame, over("head"), 1);
        EXPECT_TRUE(tracker.removals.empty());
        EXPECT_TRUE(tracker.items.empty());
        // They left nothing behind: the first calibrated frame runs no hover test (no open
        // inventory before it), and the item's picture comes from that frame.
        tracker.panel.calibration.store(panel_calibration());
        const Frame first = draw(Screen().described());
        tracker.handle_frame(first, over("head"), 1);
        EXPECT_TRUE(tracker.items.empty());
        // The head slot has another colour than in the first frame, so the check below can tell
        // which of the two frames the picture was cut from.
        tracker.handle_frame(draw(Screen().described().item("head", Color(200, 20, 90))), over("head"), 1);
        ASSERT_EQ(tracker.items.size(), 1U);
        EXPECT_TRUE(equal_pixels(*tracker.items[0].item_bgr, get_image_rect(first, slot_rect("head"))));
    }
}

TEST(PanelTracker, ItemPictureComesFromThePreviousCalibratedFrame) {
    Tracker tracker(panel_calibration());
    const Frame before = draw(Screen().described().item("head", Color(10, 200, 30)));
    const Frame now = draw(Screen().described().item("head", Color(200, 20, 90)));
    // With visible at 0 this frame reports nothing, yet it still becomes the previous frame and
    // marks the inventory as open.
    tracker.handle_frame(before, over("head"), 0);
    // A frame of another shape in between is not the previous frame.
    tracker.handle_frame(solid(ROWS / 2, COLS, BACKGROUND), over("head"), 1);
    tracker.handle_frame(now, over("head"), 1);

    ASSERT_EQ(tracker.items.size(), 1U);
    const ItemPost& post = tracker.items[0];
    ASSERT_TRUE(post.item_bgr && post.description_bgr);
    EXPECT_TRUE(equal_pixels(*post.item_bgr, get_image_rect(before, slot_rect("head"))));
    // Guards the check above: if both frames showed the same head slot, a picture taken from the
    // wrong one would pass unnoticed.
    EXPECT_FALSE(equal_pixels(*post.item_bgr, get_image_rect(now, slot_rect("head"))));
    // The description, unlike the item picture, is cut from the current frame. The expected box is
    // found with the same cursor position that was passed to the tracker.
    const auto description_rect = get_item_description_rect(now, over("head"));
    ASSERT_TRUE(description_rect);
    EXPECT_TRUE(equal_pixels(*post.description_bgr, get_image_rect(now, *description_rect)));
    // The previous frame is kept as the frame itself, not a copy: the picture is a view on it.
    EXPECT_EQ(post.item_bgr->datastart, before.datastart);
}

TEST(PanelTracker, FrameKeepsToTheRecordItStartedWith) {
    Tracker tracker(panel_calibration());
    // A record of the same shape whose slots all lie below the panel's row of slots.
    Calibration moved = *panel_calibration();
    // Slots move from y 20 to 40 down to y 120 to 140, so a cursor at y = 30 hits none of them.
    // The empty-slot probes stay where they were.
    for (auto& entry : moved.item_slot_rects) {
        entry.second.top += 100;
        entry.second.bottom += 100;
    }
    const auto replacement = std::make_shared<const Calibration>(moved);
    tracker.handle_frame(draw(Screen()), std::nullopt, 1);
    // The removal request comes before the hover test; a calibration made meanwhile must not
    // reach the rest of this frame.
    tracker.during_removal = [&] { tracker.panel.calibration.store(replacement); };
    // Gloves are newly empty, so the removal request fires the hook and swaps the record before
    // the hover test. Head is still found at y = 30, which is possible with the old rectangles
    // alone.
    tracker.handle_frame(draw(Screen().with_empty({"gloves"}).described()), over("head"), 1);

    ASSERT_EQ(tracker.items.size(), 1U);
    EXPECT_EQ(tracker.items[0].slot, (SlotKey{"character", "head"}));
    EXPECT_EQ(tracker.panel.calibration.load(), replacement);
    // The next frame is read against the new record: nothing lies under the cursor there.
    tracker.handle_frame(draw(Screen().with_empty({"gloves"}).described()), over("amulet"), 1);
    // The cursor was moved to amulet because head had already been reported; silence over head
    // would not show that the new record was in use.
    EXPECT_EQ(tracker.items.size(), 1U);
}

// A frame on which the calibration finds a dark inventory box in the right half.
Frame inventory_frame() {
    // The shape, 360 x 640, differs on purpose from the 180 x 320 panel, so a record measured here
    // no longer matches the panel frames.
    Frame frame = solid(360, 640, BACKGROUND);
    fill(frame, 400, 200, 620, 340, Color(0, 0, 0));
    return frame;
}

// The pixels of a JPEG as ImageMagick decodes them, B,G,R.
Frame decode_jpeg(const std::string& path, int rows, int cols) {
    // Starts as a failure value, so the check below cannot pass unless the command's status is
    // really filled in.
    int status = -1;
    const std::string rgb = testing::run_command("convert '" + path + "' -depth 8 rgb:-", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rgb.size(), static_cast<std::size_t>(rows) * cols * 3);
    Frame decoded(rows, cols, CV_8UC3);
    // The size check above does not stop the function, so this guard keeps memcpy from reading
    // past the end of a short output. A newly created Mat has no gaps between rows, so one copy
    // fills it.
    if (rgb.size() == decoded.total() * 3) {
        std::memcpy(decoded.data, rgb.data(), rgb.size());
    }
    cv::cvtColor(decoded, decoded, cv::COLOR_RGB2BGR);
    return decoded;
}

TEST(PanelTracker, CalibrateReplacesTheRecordAndWritesTheImageOnACopy) {
    TempDir dir;
    const auto old_record = panel_calibration();
    Tracker tracker(old_record);
    // This frame and the next bring the tracker to a known state, with head reported as empty and
    // amulet reported as an item. The end of the test relies on both counts being 1.
    tracker.handle_frame(draw(Screen().with_empty({"head"})), std::nullopt, 1);
    const Frame last = draw(Screen().with_empty({"head"}).described());
    tracker.handle_frame(last, over("amulet"), 1);
    ASSERT_EQ(tracker.items.size(), 1U);

    const Frame frame = inventory_frame();
    // A clone is needed because plain assignment would share the pixels, and drawing on the frame
    // would then change both.
    const Frame untouched = frame.clone();
    const std::string image = dir.file("inventory_calibration.jpg");
    testing::LogCapture log_capture;
    EXPECT_FALSE(tracker.panel.calibrate(frame, dir.path()).empty());
    // With the first image gone, the second calibration has to write the file again for the
    // decoding below to succeed.
    std::filesystem::remove(image);
    EXPECT_FALSE(tracker.panel.calibrate(frame, dir.path()).empty());
    EXPECT_EQ(log_capture.text(), "saved " + image + "\nsaved " + image + "\n");

    EXPECT_TRUE(equal_pixels(frame, untouched));
    const auto record = tracker.panel.calibration.load();
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, measure_calibration(frame));

    // The image shows the frame with the inventory box outlined in red.
    const Frame decoded = decode_jpeg(image, frame.rows, frame.cols);
    const Rect box = record->inventory_rect;
    // The columns sampled below leave out 5 rows at each end to avoid the corners, so a box of 10
    // rows or less would give an empty range.
    ASSERT_GT(box.bottom - box.top, 10);
    ASSERT_GT(box.left, 0);
    const cv::Scalar outline =
        cv::mean(decoded(cv::Range(box.top + 5, box.bottom - 5), cv::Range(box.left, box.left + 1)));
    const cv::Scalar inside =
        cv::mean(decoded(cv::Range(box.top + 5, box.bottom - 5), cv::Range(box.left + 20, box.left + 21)));
    // Channels are B,G,R, so index 2 is red. The check asks for a clear lead over the other two
    // instead of an exact colour, because JPEG compression alters pixel values.
    EXPECT_GT(outline[2] - std::max(outline[0], outline[1]), 60) << outline;
    EXPECT_LT(inside[2], 40) << inside;

    // Frames of the old shape no longer count as calibrated.
    tracker.handle_frame(draw(Screen().with_empty({"head", "belt"}).described()), over("head"), 1);
    EXPECT_EQ(tracker.removals.size(), 1U);
    EXPECT_EQ(tracker.items.size(), 1U);
    // The per-frame state is left as the frames before left it: with the old record back, the
    // empty head is known and the amulet already reported.
    tracker.panel.calibration.store(old_record);
    tracker.handle_frame(last, over("amulet"), 1);
    // A forgotten empty set would send head a second time, and a forgotten hover state would send
    // amulet a second time.
    EXPECT_EQ(tracker.removals.size(), 1U);
    EXPECT_EQ(tracker.items.size(), 1U);
}

TEST(PanelTracker, CalibrateThatCannotWriteTheImageFailsWithTheNewRecordInPlace) {
    TempDir dir;
    const auto old_record = panel_calibration();
    Tracker tracker(old_record);
    const Frame frame = inventory_frame();
    testing::LogCapture log_capture2;
    // The directory is never created, so writing the image fails. The new record is already stored
    // by then and is not rolled back.
    EXPECT_THROW(tracker.panel.calibrate(frame, dir.path() / "missing"), ImageError);
    EXPECT_EQ(log_capture2.text(), "");
    const auto record = tracker.panel.calibration.load();
    ASSERT_TRUE(record);
    // This compares pointers, so it shows that the record object was replaced; the next check
    // compares the contents.
    EXPECT_NE(record, old_record);
    EXPECT_EQ(*record, measure_calibration(frame));
}

// Calibrate on the main thread while the tracking thread handles frames: every frame reads
// one whole record, old or new.
TEST(PanelTrackerThreads, CalibrateWhileTrackingHandlesFrames) {
    TempDir dir;
    Tracker tracker(panel_calibration());
    std::atomic<bool> done{false};
    std::atomic<int> frames{0};
    std::thread tracking([&] {
        // The sequence mixes both frame shapes, so whichever record is in place, some frames match
        // it and others are ignored.
        const std::vector<Frame> sequence{draw(Screen()), draw(Screen().with_empty({"head"}).described()),
                                          draw(Screen().described()), inventory_frame()};
        while (!done.load()) {
            for (const Frame& frame : sequence) {
                // The recorded request lists have no lock. That works because this thread alone
                // handles frames, and the main thread does not touch the lists.
                tracker.handle_frame(frame, over("head"), 1);
                frames.fetch_add(1);
            }
        }
    });
    const std::vector<Frame> calibration_frames{inventory_frame(), draw(Screen())};
    testing::LogCapture log_capture3;
    for (int i = 0; i < 10; ++i) {
        // The two shapes alternate, so each call replaces the record with one of the other shape.
        // A non-fatal check is used because returning before the join would destroy a running
        // std::thread and end the program.
        EXPECT_FALSE(tracker.panel.calibrate(calibration_frames[i % 2], dir.path()).empty());
    }
    // The calibrations may finish before the tracking thread has done much, so this waits until at
    // least 40 frames, ten passes over the sequence, have been handled.
    while (frames.load() < 40) {
        std::this_thread::yield();
    }
    done.store(true);
    // The flag is read between passes, so up to a full pass may still run after it is set. The
    // thread uses local variables by reference and must end before they go away.
    tracking.join();
    const auto record = tracker.panel.calibration.load();
    ASSERT_TRUE(record);
    // The last of the ten calibrations has i = 9, and 9 % 2 = 1 selects the second frame.
    EXPECT_EQ(*record, measure_calibration(calibration_frames[1]));
}

}  // namespace
}  // namespace vantor
