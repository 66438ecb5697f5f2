// An image view: shows one image, named as the platform names its images
// ("NSApplicationIcon" for the application's icon), or a bitmap image of the
// program's own. Headless, it keeps what it was given; both are values (any
// thread).

#ifndef ONDREL_PLATFORM_UI_IMAGE_VIEW_HPP
#define ONDREL_PLATFORM_UI_IMAGE_VIEW_HPP

#include "platform/graphics/Bitmap.hpp"
#include "platform/ui/View.hpp"

#include <memory>
#include <string>

namespace platform {

// The platform's name of the application's icon image.
inline constexpr const char* kImageNameApplicationIcon = "NSApplicationIcon";

class ImageView : public View
{
public:
    using View::View;

    std::string imageName() const { return copyUnder(lock, name); }
    void setImageNamed(std::string imageName) { assignNoting(this, lock, name, std::move(imageName)); }

    // The bitmap shown; null for none. The view shares it with its maker,
    // whose deleter releases it (CGImageRelease).
    std::shared_ptr<CGImage> image() const { return copyUnder(lock, bitmap); }
    void setImage(std::shared_ptr<CGImage> image) { assignNoting(this, lock, bitmap, std::move(image)); }

private:
    std::string name;
    std::shared_ptr<CGImage> bitmap;
};

}  // namespace platform

#endif
