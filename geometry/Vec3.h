// Vec3: the one geometric type of the program (positions, directions, point colours, camera
// keys). Three packed 32-bit floats so an array of Vec3 can go to GL as float triples.
// Plain value type; all operations are inline and allocate nothing.
#pragma once

#include <cmath>

struct Vec3 {
    float x, y, z;

    constexpr Vec3() : x(0.0f), y(0.0f), z(0.0f) {}
    constexpr explicit Vec3(float s) : x(s), y(s), z(s) {}
    constexpr Vec3(float xValue, float yValue, float zValue) : x(xValue), y(yValue), z(zValue) {}

    Vec3& operator+=(const Vec3& w) {
        x += w.x;
        y += w.y;
        z += w.z;
        return *this;
    }
    Vec3& operator-=(const Vec3& w) {
        x -= w.x;
        y -= w.y;
        z -= w.z;
        return *this;
    }
    Vec3& operator*=(const Vec3& w) {
        x *= w.x;
        y *= w.y;
        z *= w.z;
        return *this;
    }
    Vec3& operator/=(const Vec3& w) {
        x /= w.x;
        y /= w.y;
        z /= w.z;
        return *this;
    }
    Vec3& operator+=(float s) {
        x += s;
        y += s;
        z += s;
        return *this;
    }
    Vec3& operator-=(float s) {
        x -= s;
        y -= s;
        z -= s;
        return *this;
    }
    Vec3& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    Vec3& operator/=(float s) {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }
};

static_assert(sizeof(Vec3) == 3 * sizeof(float), "Vec3 must stay three packed floats");

inline Vec3 operator+(Vec3 v, const Vec3& w) {
    return v += w;
}
inline Vec3 operator-(Vec3 v, const Vec3& w) {
    return v -= w;
}
inline Vec3 operator*(Vec3 v, const Vec3& w) {
    return v *= w;
}
inline Vec3 operator/(Vec3 v, const Vec3& w) {
    return v /= w;
}
inline Vec3 operator+(Vec3 v, float s) {
    return v += s;
}
inline Vec3 operator-(Vec3 v, float s) {
    return v -= s;
}
inline Vec3 operator*(Vec3 v, float s) {
    return v *= s;
}
inline Vec3 operator/(Vec3 v, float s) {
    return v /= s;
}

inline bool operator==(const Vec3& a, const Vec3& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
inline bool operator!=(const Vec3& a, const Vec3& b) {
    return !(a == b);
}

inline float Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline float Length(const Vec3& v) {
    return std::sqrt(Dot(v, v));
}

/// v scaled to unit length; the zero vector for a zero-length v.
inline Vec3 Normalized(const Vec3& v) {
    float length = Length(v);
    return length == 0.0f ? Vec3() : v / length;
}

/// The cross product a x b.
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
    return Vec3(a.y * b.z - b.y * a.z, b.x * a.z - a.x * b.z, a.x * b.y - b.x * a.y);
}

/// Uniform Catmull-Rom segment from p1 (t = 0) to p2 (t = 1), per component.
inline Vec3 CatmullRom(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3, double t) {
    auto component = [t](double a, double b, double c, double d) {
        double t2 = t * t;
        double t3 = t2 * t;
        return static_cast<float>(0.5 *
                                  (2.0 * b + (c - a) * t + (2.0 * a - 5.0 * b + 4.0 * c - d) * t2 +
                                   (-a + 3.0 * b - 3.0 * c + d) * t3));
    };
    return Vec3(component(p0.x, p1.x, p2.x, p3.x), component(p0.y, p1.y, p2.y, p3.y),
                component(p0.z, p1.z, p2.z, p3.z));
}

/// Angle between a and b in radians (0 .. pi). A zero-length vector gives 0 rather than NaN.
inline float AngleBetween(const Vec3& a, const Vec3& b) {
    float lengths = Length(a) * Length(b);
    if (lengths == 0.0f) {
        return 0.0f;
    }
    float cosine = Dot(a, b) / lengths;
    // Rounding can push the quotient of parallel vectors just past +-1, where acos is NaN.
    cosine = cosine > 1.0f ? 1.0f : (cosine < -1.0f ? -1.0f : cosine);
    return std::acos(cosine);
}
