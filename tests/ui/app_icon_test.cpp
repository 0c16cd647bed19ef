// The program's icon as the windows get it: the pictures built into the program decode, at
// every size the desktops ask for, and show the stopwatch's red wedge.
#include "vantor_igt/ui/app_icon.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>

namespace vantor {
namespace {

// Pixels of the red accent: strongly red, little green or blue.
int red_pixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 200 && pixel.red() > 150 && pixel.green() < 80 && pixel.blue() < 80) ++count;
        }
    }
    return count;
}

TEST(AppIcon, HoldsTheStopwatchAtEverySizeDrawn) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "app_icon_test";
    char* argv[] = {name, nullptr};
    const QApplication app(argc, argv);

    const QIcon icon = app_icon();
    ASSERT_FALSE(icon.isNull());
    for (const int side : {16, 32, 48, 256}) {
        SCOPED_TRACE(side);
        EXPECT_TRUE(icon.availableSizes().contains(QSize(side, side)));
        const QImage picture = icon.pixmap(side, side).toImage();
        ASSERT_EQ(picture.size(), QSize(side, side));
        // The wedge covers about a tenth of the picture; transparent corners around the round face.
        EXPECT_GT(red_pixels(picture), side * side / 20);
        EXPECT_EQ(picture.pixelColor(0, side - 1).alpha(), 0);
    }
}

}  // namespace
}  // namespace vantor
