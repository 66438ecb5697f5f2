// An image view: shows one image, named as the platform names its images
// ("NSApplicationIcon" for the application's icon). Headless, it keeps the
// name; the name is a value (any thread).

#ifndef ONDREL_PLATFORM_UI_IMAGE_VIEW_HPP
#define ONDREL_PLATFORM_UI_IMAGE_VIEW_HPP

#include "platform/ui/View.hpp"

#include <string>

namespace platform {

// The platform's name of the application's icon image.
inline constexpr const char* kImageNameApplicationIcon = "NSApplicationIcon";

class ImageView : public View
{
public:
    using View::View;

    std::string imageName() const { return copyUnder(lock, name); }
    void setImageNamed(std::string imageName) { assignUnder(lock, name, std::move(imageName)); }

private:
    std::string name;
};

}  // namespace platform

#endif
