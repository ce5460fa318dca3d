#pragma once

class BPoint {
public:
    float x = 0;
    float y = 0;

    constexpr BPoint() = default;
    constexpr BPoint(float X, float Y) : x(X), y(Y) {}

    // Exact comparison, as the event loop relies on.
    constexpr bool operator!=(const BPoint& o) const { return x != o.x || y != o.y; }
    constexpr bool operator==(const BPoint& o) const { return x == o.x && y == o.y; }
};

inline constexpr BPoint B_ORIGIN(0, 0);
