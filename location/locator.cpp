#include "location/locator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {
using TPoint = std::array<double, 3>;

// Solves the n x n system a x = b (n <= 4) by elimination with partial pivoting; false when a
// pivot is negligible against the matrix's largest entry.
bool SolveSmall(std::array<std::array<double, 4>, 4> a, std::array<double, 4> b, int n, std::array<double, 4> &x)
{
    double largest = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            largest = std::max(largest, std::abs(a[i][j]));
    if (!(largest > 0.0) || !std::isfinite(largest))
        return false;
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r)
            if (std::abs(a[r][c]) > std::abs(a[pivot][c]))
                pivot = r;
        if (std::abs(a[pivot][c]) <= 1e-13 * largest)
            return false;
        std::swap(a[c], a[pivot]);
        std::swap(b[c], b[pivot]);
        for (int r = c + 1; r < n; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < n; ++k)
                a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    for (int r = n - 1; r >= 0; --r) {
        double s = b[r];
        for (int k = r + 1; k < n; ++k)
            s -= a[r][k] * x[k];
        x[r] = s / a[r][r];
    }
    return true;
}

double Distance(const TPoint &a, const TPoint &b, int dims)
{
    double s = 0.0;
    for (int k = 0; k < dims; ++k)
        s += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(s);
}

// The hits of one location: sensor positions and arrival distances c_i = v t_i.
struct TProblem {
    int Dims = 2;
    std::span<const TPoint> Sensors;
    std::span<const double> Reach; // v t_i in the layout's unit
    double Size = 1.0;         // the layout's extent, the scale of every tolerance
};

// Sum of squared residuals at p with the emission time chosen best (the mean), and the residuals.
double Cost(const TProblem &problem, const TPoint &p, std::vector<double> *residuals = nullptr)
{
    const std::size_t n = problem.Sensors.size();
    double mean = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        mean += Distance(p, problem.Sensors[i], problem.Dims) - problem.Reach[i];
    mean /= static_cast<double>(n);
    double cost = 0.0;
    if (residuals)
        residuals->resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double r = Distance(p, problem.Sensors[i], problem.Dims) - problem.Reach[i] - mean;
        if (residuals)
            (*residuals)[i] = r;
        cost += r * r;
    }
    return cost;
}

// Gauss-Newton with the emission time projected out, damped where a step does not pay.
TPoint Refine(const TProblem &problem, TPoint p)
{
    const int dims = problem.Dims;
    const std::size_t n = problem.Sensors.size();
    double cost = Cost(problem, p);
    double damping = 0.0;
    std::vector<TPoint> gradient(n);
    std::vector<double> r(n);
    for (int iteration = 0; iteration < 60; ++iteration) {
        // Residuals and the Jacobian of r_i = |p - s_i| - c_i - mean(...).
        TPoint meanGradient{};
        double meanR = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = Distance(p, problem.Sensors[i], dims);
            for (int k = 0; k < dims; ++k)
                gradient[i][k] = d > 1e-12 * problem.Size ? (p[k] - problem.Sensors[i][k]) / d : 0.0;
            r[i] = d - problem.Reach[i];
            meanR += r[i];
            for (int k = 0; k < dims; ++k)
                meanGradient[k] += gradient[i][k];
        }
        meanR /= static_cast<double>(n);
        for (int k = 0; k < dims; ++k)
            meanGradient[k] /= static_cast<double>(n);
        std::array<std::array<double, 4>, 4> normal{};
        std::array<double, 4> rhs{};
        for (std::size_t i = 0; i < n; ++i) {
            TPoint j{};
            for (int k = 0; k < dims; ++k)
                j[k] = gradient[i][k] - meanGradient[k];
            const double ri = r[i] - meanR;
            for (int a = 0; a < dims; ++a) {
                rhs[a] -= j[a] * ri;
                for (int b = 0; b < dims; ++b)
                    normal[a][b] += j[a] * j[b];
            }
        }
        double trace = 0.0;
        for (int k = 0; k < dims; ++k)
            trace += normal[k][k];
        bool improved = false;
        TPoint next{};
        double nextCost = cost;
        for (int attempt = 0; attempt < 12; ++attempt) {
            auto damped = normal;
            for (int k = 0; k < dims; ++k)
                damped[k][k] += damping * (trace / dims + 1e-30);
            std::array<double, 4> step{};
            if (!SolveSmall(damped, rhs, dims, step)) {
                damping = damping == 0.0 ? 1e-6 : damping * 10.0;
                continue;
            }
            next = p;
            for (int k = 0; k < dims; ++k)
                next[k] += step[k];
            nextCost = Cost(problem, next);
            if (std::isfinite(nextCost) && nextCost <= cost) {
                improved = true;
                double length = 0.0;
                for (int k = 0; k < dims; ++k)
                    length += step[k] * step[k];
                p = next;
                damping = damping * 0.1 < 1e-9 ? 0.0 : damping * 0.1;
                // Converged: the step is far below anything a location resolves.
                if (std::sqrt(length) <= 1e-11 * problem.Size || nextCost == cost) {
                    return p;
                }
                cost = nextCost;
                break;
            }
            damping = damping == 0.0 ? 1e-6 : damping * 10.0;
        }
        if (!improved)
            break;
    }
    return p;
}

// Starts from the closed form: with q = p - s_0, d_i = c_i - c_0 and r0 = |q|, each hit i > 0
// gives the linear equation 2 u_i.q + 2 d_i r0 = |u_i|^2 - d_i^2 (u_i = s_i - s_0).
std::vector<TPoint> ClosedFormStarts(const TProblem &problem)
{
    const int dims = problem.Dims;
    const std::size_t n = problem.Sensors.size();
    const TPoint &origin = problem.Sensors[0];
    std::vector<TPoint> starts;
    std::vector<std::array<double, 4>> rows;
    std::vector<double> values;
    for (std::size_t i = 1; i < n; ++i) {
        std::array<double, 4> row{};
        double uu = 0.0;
        for (int k = 0; k < dims; ++k) {
            const double u = problem.Sensors[i][k] - origin[k];
            row[k] = 2.0 * u;
            uu += u * u;
        }
        const double d = problem.Reach[i] - problem.Reach[0];
        row[dims] = 2.0 * d;
        rows.push_back(row);
        values.push_back(uu - d * d);
    }
    const auto toPoint = [&](const std::array<double, 4> &q) {
        TPoint p{};
        for (int k = 0; k < dims; ++k)
            p[k] = origin[k] + q[k];
        return p;
    };
    if (static_cast<int>(rows.size()) >= dims + 1) {
        // Least squares over x and r0 together.
        std::array<std::array<double, 4>, 4> normal{};
        std::array<double, 4> rhs{};
        for (std::size_t i = 0; i < rows.size(); ++i)
            for (int a = 0; a <= dims; ++a) {
                rhs[a] += rows[i][a] * values[i];
                for (int b = 0; b <= dims; ++b)
                    normal[a][b] += rows[i][a] * rows[i][b];
            }
        std::array<double, 4> q{};
        if (SolveSmall(normal, rhs, dims + 1, q))
            starts.push_back(toPoint(q));
    } else if (static_cast<int>(rows.size()) == dims) {
        // As many equations as axes: q = qa + qb r0, and |q| = r0 is a quadratic in r0.
        std::array<std::array<double, 4>, 4> a{};
        std::array<double, 4> ba{}, bb{};
        for (int i = 0; i < dims; ++i) {
            for (int k = 0; k < dims; ++k)
                a[i][k] = rows[i][k];
            ba[i] = values[i];
            bb[i] = -rows[i][dims];
        }
        std::array<double, 4> qa{}, qb{};
        if (SolveSmall(a, ba, dims, qa) && SolveSmall(a, bb, dims, qb)) {
            double aa = -1.0, ab = 0.0, cc = 0.0;
            for (int k = 0; k < dims; ++k) {
                aa += qb[k] * qb[k];
                ab += qa[k] * qb[k];
                cc += qa[k] * qa[k];
            }
            std::vector<double> roots;
            if (std::abs(aa) < 1e-12) {
                if (ab != 0.0)
                    roots.push_back(-cc / (2.0 * ab));
            } else {
                const double disc = ab * ab - aa * cc;
                if (disc >= 0.0) {
                    const double s = std::sqrt(disc);
                    roots.push_back((-ab - s) / aa);
                    roots.push_back((-ab + s) / aa);
                } else {
                    // Noise pushed the arrivals past every point: the nearest fit is where the
                    // discriminant vanishes.
                    roots.push_back(-ab / aa);
                }
            }
            for (const double r0 : roots) {
                if (!(r0 >= -1e-9 * problem.Size) || !std::isfinite(r0))
                    continue;
                std::array<double, 4> q{};
                for (int k = 0; k < dims; ++k)
                    q[k] = qa[k] + qb[k] * r0;
                starts.push_back(toPoint(q));
            }
        }
    }
    return starts;
}

// How many independent directions the points span, relative to size.
int Span(const std::vector<TPoint> &points, int dims, double size)
{
    if (points.size() < 2)
        return 0;
    // Gram-Schmidt on the differences from the first point.
    std::vector<TPoint> basis;
    for (std::size_t i = 1; i < points.size(); ++i) {
        TPoint v{};
        for (int k = 0; k < dims; ++k)
            v[k] = points[i][k] - points[0][k];
        for (const TPoint &b : basis) {
            double dot = 0.0;
            for (int k = 0; k < dims; ++k)
                dot += v[k] * b[k];
            for (int k = 0; k < dims; ++k)
                v[k] -= dot * b[k];
        }
        double length = 0.0;
        for (int k = 0; k < dims; ++k)
            length += v[k] * v[k];
        length = std::sqrt(length);
        if (length > 1e-9 * size) {
            for (int k = 0; k < dims; ++k)
                v[k] /= length;
            basis.push_back(v);
        }
    }
    return static_cast<int>(basis.size());
}
} // namespace

TLocator::TLocator(TSensorLayout layout, int minimumHits)
    : FLayout(std::move(layout)), FMinimumHits(std::max(minimumHits, FLayout.MinimumHits()))
{
    FSize = std::max(FLayout.LargestSensorDistance(), 1e-300);
    if (FLayout.Type == TLayoutType::Planar) {
        // The sensors' convex hull (monotone chain), counter-clockwise.
        std::vector<TPoint> points;
        for (const TSensor &s : FLayout.Sensors)
            points.push_back(s.Position);
        std::sort(points.begin(), points.end());
        const auto cross = [](const TPoint &o, const TPoint &a, const TPoint &b) {
            return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
        };
        std::vector<TPoint> hull(2 * points.size());
        std::size_t k = 0;
        for (const TPoint &p : points) {
            while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0.0)
                --k;
            hull[k++] = p;
        }
        for (std::size_t i = points.size() - 1, t = k + 1; i-- > 0;) {
            while (k >= t && cross(hull[k - 2], hull[k - 1], points[i]) <= 0.0)
                --k;
            hull[k++] = points[i];
        }
        hull.resize(k > 1 ? k - 1 : k);
        FHull = std::move(hull);
    }
    for (const TSensor &s : FLayout.Sensors) {
        for (int axis = 0; axis < 3; ++axis) {
            FLow[axis] = std::min(FLow[axis], s.Position[axis]);
            FHigh[axis] = std::max(FHigh[axis], s.Position[axis]);
        }
    }
}

bool TLocator::Inside(const std::array<double, 3> &p) const
{
    const double tolerance = 1e-9 * FSize;
    if (FLayout.Type == TLayoutType::Planar && FHull.size() >= 3) {
        for (std::size_t i = 0; i < FHull.size(); ++i) {
            const TPoint &a = FHull[i];
            const TPoint &b = FHull[(i + 1) % FHull.size()];
            const double c = (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]);
            if (c < -tolerance * FSize)
                return false;
        }
        return true;
    }
    for (int axis = 0; axis < FLayout.Dimensions(); ++axis)
        if (p[axis] < FLow[axis] - tolerance || p[axis] > FHigh[axis] + tolerance)
            return false;
    return true;
}

TLocation TLocator::Locate(std::span<const TArrival> arrivals) const
{
    TLocation location;
    std::vector<TArrival> hits;
    for (const TArrival &a : arrivals)
        if (FLayout.Find(a.Channel))
            hits.push_back(a);
    if (static_cast<int>(hits.size()) < FMinimumHits) {
        location.Why = TNotLocated::TooFewHits;
        return location;
    }
    // Arrival order; times relative to the first, as distances.
    std::stable_sort(hits.begin(), hits.end(), [](const TArrival &a, const TArrival &b) { return a.Time < b.Time; });
    const double velocity = FLayout.UnitVelocity();
    std::vector<TPoint> sensors;
    std::vector<double> reach;
    for (const TArrival &a : hits) {
        sensors.push_back(FLayout.Find(a.Channel)->Position);
        reach.push_back(velocity * (a.Time - hits.front().Time));
    }
    if (FLayout.Type == TLayoutType::Linear)
        return LocateLinear(sensors, reach);
    location = LocateSpatial(sensors, reach, hits);
    // With two hits more than unknowns, one hit that fits far worse than the rest is dropped: the
    // location without it must fit several times better. The least squares spread a stray pick
    // over every residual, so the hit is found by leaving each out in turn.
    const int unknowns = FLayout.Dimensions() + 1;
    if (location.Located() && static_cast<int>(hits.size()) >= unknowns + 2 && location.Residual > 1e-9 * FSize) {
        TLocation best = location;
        for (std::size_t left = 0; left < hits.size(); ++left) {
            std::vector<TPoint> keptSensors;
            std::vector<double> keptReach;
            std::vector<TArrival> keptHits;
            for (std::size_t i = 0; i < hits.size(); ++i) {
                if (i == left)
                    continue;
                keptSensors.push_back(sensors[i]);
                keptReach.push_back(reach[i]);
                keptHits.push_back(hits[i]);
            }
            const TLocation without = LocateSpatial(keptSensors, keptReach, keptHits);
            if (without.Located() && without.Residual < best.Residual)
                best = without;
        }
        if (best.Residual < 0.25 * location.Residual)
            return best;
    }
    return location;
}

TLocation TLocator::LocateLinear(const std::vector<std::array<double, 3>> &sensors, const std::vector<double> &reach) const
{
    TLocation location;
    const std::size_t n = sensors.size();
    std::vector<double> places;
    for (const TPoint &s : sensors)
        places.push_back(s[0]);
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    if (places.size() < 2) {
        location.Why = TNotLocated::NoSolution;
        return location;
    }
    // The true cost at x (emission time chosen best).
    const auto costAt = [&](double x) {
        double mean = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            mean += std::abs(x - sensors[i][0]) - reach[i];
        mean /= static_cast<double>(n);
        double cost = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double r = std::abs(x - sensors[i][0]) - reach[i] - mean;
            cost += r * r;
        }
        return cost;
    };
    // Between neighbouring hit sensors |x - s_i| = sigma_i (x - s_i): the residuals
    // sigma_i x + tau - (c_i + sigma_i s_i) are linear, and the interval's least squares exact.
    const auto solveInterval = [&](std::size_t j) {
        double sumSigma = 0.0, sumY = 0.0, sumSigmaY = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double sigma = sensors[i][0] <= places[j] ? 1.0 : -1.0;
            const double y = reach[i] + sigma * sensors[i][0];
            sumSigma += sigma;
            sumY += y;
            sumSigmaY += sigma * y;
        }
        const double count = static_cast<double>(n);
        const double det = count * count - sumSigma * sumSigma;
        return (count * sumSigmaY - sumSigma * sumY) / det;
    };
    double bestX = places.front();
    double bestCost = std::numeric_limits<double>::infinity();
    const auto consider = [&](double x) {
        const double c = costAt(x);
        if (c < bestCost) {
            bestCost = c;
            bestX = x;
        }
    };
    std::vector<double> unconstrained(places.size() - 1);
    for (std::size_t j = 0; j + 1 < places.size(); ++j) {
        unconstrained[j] = solveInterval(j);
        if (unconstrained[j] >= places[j] && unconstrained[j] <= places[j + 1])
            consider(unconstrained[j]);
    }
    for (const double p : places)
        consider(p);
    // Beyond the outer sensors the cost no longer changes with x; the event keeps the coordinate
    // that the outermost interval's arrivals give.
    const double tolerance = 1e-12 * FSize;
    if (std::abs(bestX - places.front()) <= tolerance && unconstrained.front() < places.front())
        bestX = unconstrained.front();
    else if (std::abs(bestX - places.back()) <= tolerance && unconstrained.back() > places.back())
        bestX = unconstrained.back();
    location.Why = TNotLocated::None;
    location.Position = {bestX, 0.0, 0.0};
    location.Residual = std::sqrt(costAt(bestX) / static_cast<double>(n));
    location.HitsUsed = static_cast<int>(n);
    return location;
}

TLocation TLocator::LocateSpatial(const std::vector<std::array<double, 3>> &sensors, const std::vector<double> &reach,
                                  const std::vector<TArrival> &hits) const
{
    TLocation location;
    const int dims = FLayout.Dimensions();
    if (Span(sensors, dims, FSize) < dims) {
        // The hit sensors lie on a line (planar) or in a plane (3-D): the arrivals cannot tell
        // the sides of it apart.
        location.Why = TNotLocated::NoSolution;
        return location;
    }
    TProblem problem{dims, sensors, reach, FSize};
    std::vector<TPoint> starts = ClosedFormStarts(problem);
    TPoint hitCentre{};
    for (const TPoint &s : sensors)
        for (int k = 0; k < dims; ++k)
            hitCentre[k] += s[k] / static_cast<double>(sensors.size());

    // The channels that did not hit: a candidate where one of them is nearer than the last hit
    // sensor contradicts the arrivals.
    std::vector<TPoint> silent;
    for (const TSensor &s : FLayout.Sensors) {
        const bool hit = std::any_of(hits.begin(), hits.end(), [&](const TArrival &a) { return a.Channel == s.Channel; });
        if (!hit)
            silent.push_back(s.Position);
    }
    struct TCandidate {
        TPoint Position;
        double Cost;
        bool Consistent;
        bool Inside;
        double FirstDistance;
    };
    std::vector<TCandidate> candidates;
    // The centre of the hit sensors is tried as well where no closed-form start led to a close
    // fit (a percent of the layout's size), which it does for nearly every event.
    const double closeCost = static_cast<double>(sensors.size()) * (0.01 * FSize) * (0.01 * FSize);
    bool close = false;
    const std::size_t closedForm = starts.size();
    for (std::size_t i = 0; i <= closedForm; ++i) {
        if (i == closedForm) {
            if (close)
                break;
            starts.push_back(hitCentre);
        }
        const TPoint p = Refine(problem, starts[i]);
        const double cost = Cost(problem, p);
        if (!std::isfinite(cost))
            continue;
        close = close || cost <= closeCost;
        double lastHit = 0.0;
        for (const TPoint &s : sensors)
            lastHit = std::max(lastHit, Distance(p, s, dims));
        bool consistent = true;
        for (const TPoint &s : silent)
            if (Distance(p, s, dims) < lastHit - 1e-9 * FSize)
                consistent = false;
        candidates.push_back({p, cost, consistent, Inside(p), Distance(p, sensors.front(), dims)});
    }
    if (candidates.empty()) {
        location.Why = TNotLocated::NoSolution;
        return location;
    }
    // Costs within this of each other fit alike (two exact solutions of three hits on a plane).
    const double alike = 1e-10 * FSize * FSize;
    const auto better = [&](const TCandidate &a, const TCandidate &b) {
        if (std::abs(a.Cost - b.Cost) > alike)
            return a.Cost < b.Cost;
        if (a.Consistent != b.Consistent)
            return a.Consistent;
        if (a.Inside != b.Inside)
            return a.Inside;
        return a.FirstDistance < b.FirstDistance;
    };
    const TCandidate *best = &candidates.front();
    for (const TCandidate &c : candidates)
        if (better(c, *best))
            best = &c;
    // Arrivals that no point fits may draw the least squares off along an asymptote, towards
    // infinity: such a place is no location.
    TPoint centre{};
    for (const TSensor &s : FLayout.Sensors)
        for (int k = 0; k < dims; ++k)
            centre[k] += s.Position[k] / static_cast<double>(FLayout.Sensors.size());
    if (!(Distance(best->Position, centre, dims) <= 10.0 * FSize)) {
        location.Why = TNotLocated::NoSolution;
        return location;
    }
    location.Why = TNotLocated::None;
    location.Position = best->Position;
    location.Residual = std::sqrt(best->Cost / static_cast<double>(sensors.size()));
    location.HitsUsed = static_cast<int>(sensors.size());
    return location;
}
