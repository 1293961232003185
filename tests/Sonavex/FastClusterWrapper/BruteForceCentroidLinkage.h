// A deliberately simple centroid linkage for checking the fast routine: every
// centroid distance among the active clusters is recomputed at each merge.
// It numbers nodes, forms centroids and sums squared distances exactly as the
// routine's contract says, so on data without ties both give the same rows.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace brute_force {

class CentroidClusters {
public:
    CentroidClusters(const std::vector<double>& points, std::size_t n, std::size_t dimension)
        : dimension_(dimension), n_(n) {
        for (std::size_t p = 0; p < n; ++p) {
            vectors_.emplace_back(points.begin() + static_cast<std::ptrdiff_t>(p * dimension),
                                  points.begin() + static_cast<std::ptrdiff_t>((p + 1) * dimension));
            sizes_.push_back(1);
            active_.push_back(p);
        }
    }

    [[nodiscard]] double squaredDistance(std::size_t x, std::size_t y) const {
        double sum = 0.0;
        for (std::size_t d = 0; d < dimension_; ++d) {
            const double difference = vectors_[x][d] - vectors_[y][d];
            sum = std::fma(difference, difference, sum);
        }
        return sum;
    }

    struct Pair {
        std::size_t low;
        std::size_t high;
        double squaredDistance;
    };

    // The closest pair of active clusters, the first found among equals.
    [[nodiscard]] Pair closestPair() const {
        Pair best{0, 0, -1.0};
        for (std::size_t i = 0; i < active_.size(); ++i) {
            for (std::size_t j = i + 1; j < active_.size(); ++j) {
                const double squared = squaredDistance(active_[i], active_[j]);
                if (best.squaredDistance < 0.0 || squared < best.squaredDistance) {
                    best = {active_[i], active_[j], squared};
                }
            }
        }
        return best;
    }

    // Merges two active clusters into the next node; returns the linkage row.
    std::vector<double> merge(std::size_t a, std::size_t b) {
        const double sizeA = sizes_[a];
        const double sizeB = sizes_[b];
        std::vector<double> centroid(dimension_);
        for (std::size_t d = 0; d < dimension_; ++d) {
            centroid[d] = std::fma(vectors_[a][d], sizeA, vectors_[b][d] * sizeB) / (sizeA + sizeB);
        }
        const double distance = std::sqrt(squaredDistance(a, b));
        std::erase(active_, a);
        std::erase(active_, b);
        active_.push_back(vectors_.size());
        vectors_.push_back(std::move(centroid));
        sizes_.push_back(sizes_[a] + sizes_[b]);
        return {static_cast<double>(std::min(a, b)), static_cast<double>(std::max(a, b)), distance,
                static_cast<double>(sizes_.back())};
    }

    [[nodiscard]] bool isActive(std::size_t node) const {
        return std::find(active_.begin(), active_.end(), node) != active_.end();
    }
    [[nodiscard]] std::size_t pointCount() const { return n_; }

private:
    std::size_t dimension_;
    std::size_t n_;
    std::vector<std::vector<double>> vectors_;
    std::vector<std::size_t> sizes_;
    std::vector<std::size_t> active_;
};

// The whole dendrogram, n - 1 rows of four values like the routine's.
inline std::vector<double> centroidLinkage(const std::vector<double>& points, std::size_t n, std::size_t dimension) {
    CentroidClusters clusters(points, n, dimension);
    std::vector<double> rows;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const auto pair = clusters.closestPair();
        const auto row = clusters.merge(pair.low, pair.high);
        rows.insert(rows.end(), row.begin(), row.end());
    }
    return rows;
}

}  // namespace brute_force
