// Geometry and colour of the interface objects: points, sizes and rectangles
// in points with the origin at the lower left (y grows upwards), and colours
// as calibrated RGB with alpha, each component from 0 to 1.

#ifndef ONDREL_PLATFORM_UI_GEOMETRY_HPP
#define ONDREL_PLATFORM_UI_GEOMETRY_HPP

namespace platform {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;

    Point origin() const { return {x, y}; }
    Size size() const { return {width, height}; }
};

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const Color&) const = default;
};

}  // namespace platform

#endif
