#pragma once
// The source of an event from the differences of its arrival times, by least squares.
//
// Unknowns are the position and the emission time; the model of hit i is
//   |x - s_i| = v (t_i - t0),
// and the residual r_i = |x - s_i| - v (t_i - t0) is a distance. A location minimises sum r_i^2.
//
// - Linear: along the line of the sensors (x only). Between two neighbouring hit sensors the
//   model is linear in x and t0, so each interval is solved exactly; an event beyond the outer
//   sensors keeps the coordinate that the outermost interval's solution gives.
// - Planar and 3-D: a closed-form start (the equations less the first one's are linear in x and
//   the first hit's distance; with exactly as many hits as unknowns the quadratic in that distance
//   gives up to two starts), then Gauss-Newton (Geiger) iterations from each start; the start
//   whose solution fits best wins. Where two solutions fit alike, the one where no sensor without
//   a hit lies nearer than the hit sensors (the arrival order), then the one inside the sensors'
//   hull (planar; their bounding box in 3-D), then the one nearer the first hit's sensor is
//   taken. With at least
//   two hits more than unknowns, a single hit whose residual stands out is dropped and the event
//   located again from the others.
//
// Const and thread-safe: one locator may serve several threads.
#include "location/sensorlayout.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

struct TArrival {
    int Channel = 0;
    double Time = 0.0; // seconds, relative to any common origin (e.g. the event's first hit)
};

enum class TNotLocated : std::uint8_t {
    None,       // located
    TooFewHits, // fewer hits (of channels in the layout) than the location needs
    NoSolution, // the arrivals fit no point: the hit sensors in a line (planar) or a plane (3-D),
                // or a best fit more than ten layout sizes away from the sensors
};

struct TLocation {
    TNotLocated Why = TNotLocated::TooFewHits;
    std::array<double, 3> Position{}; // in the layout's unit
    double Residual = 0.0;            // RMS of the residuals of the hits used, layout's unit
    int HitsUsed = 0;                 // hits the solution rests on (one fewer when one was dropped)
    bool Located() const { return Why == TNotLocated::None; }
};

class TLocator {
public:
    // minimumHits: hits an event needs; 0 or less takes the layout's own minimum, and a value
    // below it is raised to it.
    explicit TLocator(TSensorLayout layout, int minimumHits = 0);

    const TSensorLayout &Layout() const { return FLayout; }
    int MinimumHits() const { return FMinimumHits; }
    // Locates an event from its arrivals (channels of the layout, each once; any order).
    TLocation Locate(std::span<const TArrival> arrivals) const;

private:
    TLocation LocateLinear(const std::vector<std::array<double, 3>> &sensors, const std::vector<double> &reach) const;
    TLocation LocateSpatial(const std::vector<std::array<double, 3>> &sensors, const std::vector<double> &reach,
                            const std::vector<TArrival> &hits) const;
    // Within the sensors' convex hull (planar) or their bounding box (3-D, linear).
    bool Inside(const std::array<double, 3> &p) const;

    TSensorLayout FLayout;
    int FMinimumHits;
    double FSize = 1.0; // the largest sensor distance: the scale of every tolerance
    std::vector<std::array<double, 3>> FHull;
    std::array<double, 3> FLow{1e308, 1e308, 1e308};
    std::array<double, 3> FHigh{-1e308, -1e308, -1e308};
};
