// Müllner's generic clustering algorithm for stored data vectors, in the form
// where every merged cluster becomes a new point (its centroid) with the next
// node number. Each node keeps a candidate nearest neighbour among the lower
// node numbers and a lower bound of its distance to it; an indexed binary
// min-heap over the bounds yields the next pair. Since new nodes always get
// the highest number, a node's bound stays exact while its candidate is
// active and a valid lower bound afterwards, so only nodes whose candidate was
// merged away are ever rescanned.
#include "Sonavex/FastClusterWrapper/FastClusterWrapper.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// Node numbers reach 2n - 2, which no longer fits 32 bits for n near 2^31.
using Node = std::int64_t;

// Thrown inside the routine when a squared distance is not a number; it
// never leaves the routine.
struct NotANumberDistance {};

// The distance kernels are built twice, with and without the FMA
// instructions, and the loader picks one for the processor: without them
// every fused multiply-add is a library call. Each sum is accumulated in
// dimension order, one fused multiply-add per dimension, so both builds
// give the same values.
__attribute__((target_clones("fma", "default"))) double squaredDistance(const double* x, const double* y,
                                                                        std::size_t dimension) noexcept {
    double sum = 0.0;
    for (std::size_t d = 0; d < dimension; ++d) {
        const double difference = x[d] - y[d];
        sum = std::fma(difference, difference, sum);
    }
    return sum;
}

// Four independent sums at once keep the processor's multiply-add units busy
// while each sum stays in dimension order.
__attribute__((target_clones("fma", "default"))) void squaredDistances4(const double* x, const double* const* rows,
                                                                        std::size_t dimension, double* sums) noexcept {
    const double* y0 = rows[0];
    const double* y1 = rows[1];
    const double* y2 = rows[2];
    const double* y3 = rows[3];
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (std::size_t d = 0; d < dimension; ++d) {
        const double value = x[d];
        const double d0 = value - y0[d];
        const double d1 = value - y1[d];
        const double d2 = value - y2[d];
        const double d3 = value - y3[d];
        s0 = std::fma(d0, d0, s0);
        s1 = std::fma(d1, d1, s1);
        s2 = std::fma(d2, d2, s2);
        s3 = std::fma(d3, d3, s3);
    }
    sums[0] = s0;
    sums[1] = s1;
    sums[2] = s2;
    sums[3] = s3;
}

// Squared distances to eight rows at once on processors with AVX2: four rows
// share a register, one lane each, and every block of four dimensions is
// transposed before it is added, so that each lane still adds its dimensions
// in order and the sums equal the ones above. The two groups of four run side
// by side to hide the latency of the multiply-adds.
__attribute__((target("avx2,fma"))) inline __m256d addTransposedBlock(__m256d sum, __m256d point,
                                                                      const double* const* rows, std::size_t d) {
    const __m256d d0 = _mm256_sub_pd(point, _mm256_loadu_pd(rows[0] + d));
    const __m256d d1 = _mm256_sub_pd(point, _mm256_loadu_pd(rows[1] + d));
    const __m256d d2 = _mm256_sub_pd(point, _mm256_loadu_pd(rows[2] + d));
    const __m256d d3 = _mm256_sub_pd(point, _mm256_loadu_pd(rows[3] + d));
    const __m256d evenLow = _mm256_unpacklo_pd(d0, d1);
    const __m256d oddLow = _mm256_unpackhi_pd(d0, d1);
    const __m256d evenHigh = _mm256_unpacklo_pd(d2, d3);
    const __m256d oddHigh = _mm256_unpackhi_pd(d2, d3);
    const __m256d first = _mm256_permute2f128_pd(evenLow, evenHigh, 0x20);
    const __m256d second = _mm256_permute2f128_pd(oddLow, oddHigh, 0x20);
    const __m256d third = _mm256_permute2f128_pd(evenLow, evenHigh, 0x31);
    const __m256d fourth = _mm256_permute2f128_pd(oddLow, oddHigh, 0x31);
    sum = _mm256_fmadd_pd(first, first, sum);
    sum = _mm256_fmadd_pd(second, second, sum);
    sum = _mm256_fmadd_pd(third, third, sum);
    return _mm256_fmadd_pd(fourth, fourth, sum);
}

__attribute__((target("avx2,fma"))) void squaredDistances8(const double* x, const double* const* rows,
                                                           std::size_t dimension, double* sums) noexcept {
    __m256d low = _mm256_setzero_pd();
    __m256d high = _mm256_setzero_pd();
    std::size_t d = 0;
    for (; d + 4 <= dimension; d += 4) {
        const __m256d point = _mm256_loadu_pd(x + d);
        low = addTransposedBlock(low, point, rows, d);
        high = addTransposedBlock(high, point, rows + 4, d);
    }
    _mm256_storeu_pd(sums, low);
    _mm256_storeu_pd(sums + 4, high);
    for (int r = 0; r < 8; ++r) {
        for (std::size_t rest = d; rest < dimension; ++rest) {
            const double difference = x[rest] - rows[r][rest];
            sums[r] = std::fma(difference, difference, sums[r]);
        }
    }
}

struct Merge {
    Node a;
    Node b;
    double squaredDistance;
};

class CentroidLinkage {
public:
    CentroidLinkage(const double* data, std::size_t n, std::size_t dimension)
        : data_(data),
          n_(static_cast<Node>(n)),
          dimension_(dimension),
          centroids_((n - 1) * dimension, 0.0),
          size_(2 * n - 1, 0),
          candidate_(2 * n - 2, -1),
          bound_(2 * n - 2, 0.0),
          successor_(2 * n, 0),
          predecessor_(2 * n, 0),
          heap_(n - 1, 0),
          position_(2 * n - 2, -1) {
        for (Node x = 0; x < n_; ++x) size_[x] = 1;
        // Every node number, formed or not, starts in the list in ascending
        // order; scans always stop below the node they serve, so nodes not
        // yet formed are never reached.
        for (Node x = 0; x <= 2 * n_ - 2; ++x) {
            successor_[x] = x + 1;
            predecessor_[x] = x - 1;
        }
        merges_.reserve(n - 1);
    }

    void run() {
        for (Node x = 1; x < n_; ++x) {
            const auto [node, squared] = nearestBelow(x);
            candidate_[x] = node;
            bound_[x] = squared;
        }
        heapSize_ = n_ - 1;
        for (Node p = 0; p < heapSize_; ++p) {
            heap_[p] = p + 1;
            position_[p + 1] = p;
        }
        for (Node p = (n_ - 1) / 2 - 1; p >= 0; --p) siftDown(p);

        for (Node k = 0; k <= n_ - 2; ++k) {
            const Node formed = n_ + k;
            Node a = heap_[0];
            while (!isActive(candidate_[a])) {
                const auto [node, squared] = nearestBelow(a);
                candidate_[a] = node;
                bound_[a] = squared;
                siftDown(position_[a]);
                a = heap_[0];
            }
            const Node b = candidate_[a];
            deactivate(a);
            deactivate(b);
            merges_.push_back({a, b, bound_[a]});
            if (k == n_ - 2) break;

            storeCentroid(formed, a, b);
            const auto [node, squared] = nearestBelow(formed);
            candidate_[formed] = node;
            bound_[formed] = squared;
            // When b was the smallest active node, the new smallest one has
            // nothing below it any more and leaves the heap; otherwise b does.
            heapRemove(std::max(b, start_));
            heapReplace(a, formed);
        }
    }

    void write(double* linkage) const {
        for (std::size_t k = 0; k < merges_.size(); ++k) {
            const Merge& merge = merges_[k];
            double* row = linkage + 4 * k;
            row[0] = static_cast<double>(std::min(merge.a, merge.b));
            row[1] = static_cast<double>(std::max(merge.a, merge.b));
            row[2] = std::sqrt(merge.squaredDistance);
            row[3] = static_cast<double>(size_[merge.a] + size_[merge.b]);
        }
    }

private:
    [[nodiscard]] const double* vectorOf(Node x) const noexcept {
        return x < n_ ? data_ + static_cast<std::size_t>(x) * dimension_
                      : centroids_.data() + static_cast<std::size_t>(x - n_) * dimension_;
    }

    [[nodiscard]] bool isActive(Node x) const noexcept { return successor_[x] != 0; }

    void deactivate(Node x) noexcept {
        const Node next = successor_[x];
        if (x == start_) {
            start_ = next;
        } else {
            successor_[predecessor_[x]] = next;
        }
        predecessor_[next] = predecessor_[x];
        successor_[x] = 0;
    }

    void storeCentroid(Node formed, Node a, Node b) {
        const double* xa = vectorOf(a);
        const double* xb = vectorOf(b);
        const double sizeA = static_cast<double>(size_[a]);
        const double sizeB = static_cast<double>(size_[b]);
        const double total = sizeA + sizeB;
        double* centroid = centroids_.data() + static_cast<std::size_t>(formed - n_) * dimension_;
        for (std::size_t d = 0; d < dimension_; ++d) centroid[d] = std::fma(xa[d], sizeA, xb[d] * sizeB) / total;
        size_[formed] = size_[a] + size_[b];
    }

    // The active node below `limit` with the strictly smallest squared
    // distance to it, the first one in ascending order among equals.
    [[nodiscard]] std::pair<Node, double> nearestBelow(Node limit) const {
        const double* x = vectorOf(limit);
        Node best = -1;
        double bestSquared = 0.0;
        const auto consider = [&](Node node, double squared) {
            if (std::isnan(squared)) throw NotANumberDistance{};
            if (best < 0 || squared < bestSquared) {
                best = node;
                bestSquared = squared;
            }
        };
        Node j = start_;
        while (j < limit) {
            Node batch[8];
            const double* rows[8];
            int count = 0;
            while (count < 8 && j < limit) {
                batch[count] = j;
                rows[count] = vectorOf(j);
                ++count;
                j = successor_[j];
            }
            double sums[8];
            int done = 0;
            if (count == 8 && hasAvx2_) {
                squaredDistances8(x, rows, dimension_, sums);
                done = 8;
            }
            for (; done + 4 <= count; done += 4) squaredDistances4(x, rows + done, dimension_, sums + done);
            for (; done < count; ++done) sums[done] = squaredDistance(x, rows[done], dimension_);
            for (int c = 0; c < count; ++c) consider(batch[c], sums[c]);
        }
        if (best < 0) throw std::logic_error("centroid linkage: a node has no active node below it");
        return {best, bestSquared};
    }

    [[nodiscard]] double key(Node p) const noexcept { return bound_[heap_[p]]; }

    void swapPositions(Node p, Node q) noexcept {
        std::swap(heap_[p], heap_[q]);
        position_[heap_[p]] = p;
        position_[heap_[q]] = q;
    }

    // Equal keys never move a node down, and between equal children the
    // left one is taken.
    void siftDown(Node p) noexcept {
        for (;;) {
            Node child = 2 * p + 1;
            if (child >= heapSize_) return;
            if (key(child) >= key(p)) {
                ++child;
                if (child >= heapSize_ || key(child) >= key(p)) return;
            } else if (child + 1 < heapSize_ && key(child + 1) < key(child)) {
                ++child;
            }
            swapPositions(p, child);
            p = child;
        }
    }

    void siftUp(Node p) noexcept {
        while (p > 0) {
            const Node parent = (p - 1) / 2;
            if (!(key(p) < key(parent))) return;
            swapPositions(p, parent);
            p = parent;
        }
    }

    void heapRemove(Node x) noexcept {
        const Node p = position_[x];
        const double removedKey = bound_[x];
        --heapSize_;
        position_[x] = -1;
        if (p == heapSize_) return;
        heap_[p] = heap_[heapSize_];
        position_[heap_[p]] = p;
        if (key(p) <= removedKey) {
            siftUp(p);
        } else {
            siftDown(p);
        }
    }

    void heapReplace(Node x, Node y) noexcept {
        const Node p = position_[x];
        position_[x] = -1;
        heap_[p] = y;
        position_[y] = p;
        if (bound_[y] <= bound_[x]) {
            siftUp(p);
        } else {
            siftDown(p);
        }
    }

    const double* data_;
    Node n_;
    std::size_t dimension_;
    std::vector<double> centroids_;
    std::vector<Node> size_;
    std::vector<Node> candidate_;
    std::vector<double> bound_;
    std::vector<Node> successor_;
    std::vector<Node> predecessor_;
    Node start_ = 0;
    std::vector<Node> heap_;
    std::vector<Node> position_;
    Node heapSize_ = 0;
    std::vector<Merge> merges_;
    bool hasAvx2_ = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
};

}  // namespace

extern "C" std::int32_t fastcluster_compute_centroid_linkage(const double* data, std::size_t n, std::size_t dimension,
                                                             double* linkage, std::size_t linkageCapacity) noexcept {
    if (data == nullptr || linkage == nullptr) return kFastClusterInvalidArgument;
    if (n == 0) return kFastClusterSuccess;
    if (dimension == 0) return kFastClusterInvalidArgument;
    constexpr std::size_t sizeLimit = std::size_t{1} << 31;
    if (n >= sizeLimit || dimension >= sizeLimit) return kFastClusterTooLarge;
    if (linkageCapacity < 4 * (n - 1)) return kFastClusterOutputTooSmall;
    if (n == 1) return kFastClusterSuccess;
    try {
        // A centroid store beyond what a vector can address cannot be obtained.
        if (n - 1 > std::vector<double>().max_size() / dimension) return kFastClusterOutOfMemory;
        CentroidLinkage clustering(data, n, dimension);
        clustering.run();
        clustering.write(linkage);
        return kFastClusterSuccess;
    } catch (const NotANumberDistance&) {
        return kFastClusterNotANumber;
    } catch (const std::bad_alloc&) {
        return kFastClusterOutOfMemory;
    } catch (const std::exception&) {
        return kFastClusterNotANumber;
    } catch (...) {
        return kFastClusterUnknownFailure;
    }
}
