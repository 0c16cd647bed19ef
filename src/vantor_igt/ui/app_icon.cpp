#include "vantor_igt/ui/app_icon.h"

#include <QPixmap>

#include <cstddef>
#include <span>

// The PNG files of packaging/icons/, written out as bytes at build time (cmake/embed_bytes.cmake).
extern const std::span<const unsigned char> VANTOR_ICON_PNGS[4];

namespace vantor {

QIcon app_icon() {
    QIcon icon;
    for (const std::span<const unsigned char> png : VANTOR_ICON_PNGS) {
        QPixmap picture;
        if (picture.loadFromData(png.data(), static_cast<unsigned>(png.size()), "PNG")) icon.addPixmap(picture);
    }
    return icon;
}

}  // namespace vantor
