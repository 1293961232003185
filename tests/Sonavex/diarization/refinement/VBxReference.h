// The VBx equations written out with plain loops over rows, with nothing
// shared with the library's code: the yardstick its BLAS version is checked
// and measured against.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace vbxreference {

using Matrix = std::vector<std::vector<double>>;

struct Inference {
    Matrix gamma;
    std::vector<double> pi;
    std::vector<double> elbos;
};

inline void toDistribution(std::vector<double>& row) {
    double sum = 0.0;
    for (const double value : row) sum += value;
    const bool usable = sum > 0.0 && std::isfinite(sum);
    for (double& value : row) value = usable ? value / sum : 1.0 / static_cast<double>(row.size());
}

// X: T rows of D values; gamma: T rows of S values (the warm start).
inline Inference run(const Matrix& X, std::vector<double> phi, Matrix gamma, std::int64_t maxIterations, double epsilon,
                     double Fa, double Fb, double smoothing) {
    const std::size_t T = X.size();
    const std::size_t D = X.front().size();
    const std::size_t S = gamma.front().size();

    for (auto& row : gamma) {
        if (smoothing >= 0.0) {
            double largest = -std::numeric_limits<double>::infinity();
            for (const double value : row) largest = std::max(largest, smoothing * value);
            for (double& value : row) value = std::exp(smoothing * value - largest);
            toDistribution(row);
        }
        toDistribution(row);
    }
    std::vector<double> pi(S, 1.0 / static_cast<double>(S));
    for (double& value : phi) value = std::max(value, 1e-12);
    Matrix rho(T, std::vector<double>(D));
    std::vector<double> G(T);
    for (std::size_t t = 0; t < T; ++t) {
        double squares = 0.0;
        for (std::size_t d = 0; d < D; ++d) {
            rho[t][d] = X[t][d] * std::sqrt(phi[d]);
            squares += X[t][d] * X[t][d];
        }
        G[t] = -0.5 * (static_cast<double>(D) * std::log(2.0 * M_PI) + squares);
    }

    Inference out;
    for (std::int64_t k = 0; k < maxIterations; ++k) {
        Matrix invL(S, std::vector<double>(D));
        Matrix alpha(S, std::vector<double>(D));
        std::vector<double> q(S, 0.0);
        for (std::size_t s = 0; s < S; ++s) {
            double N = 0.0;
            for (std::size_t t = 0; t < T; ++t) N += gamma[t][s];
            for (std::size_t d = 0; d < D; ++d) {
                const double denominator = 1.0 + (Fa / Fb) * N * phi[d];
                invL[s][d] = denominator <= 1e-12 ? 1e12 : 1.0 / denominator;
                double weighted = 0.0;
                for (std::size_t t = 0; t < T; ++t) weighted += gamma[t][s] * rho[t][d];
                alpha[s][d] = (Fa / Fb) * invL[s][d] * weighted;
                q[s] += (alpha[s][d] * alpha[s][d] + invL[s][d]) * phi[d];
            }
        }
        double evidence = 0.0;
        for (std::size_t t = 0; t < T; ++t) {
            std::vector<double> a(S);
            for (std::size_t s = 0; s < S; ++s) {
                double dot = 0.0;
                for (std::size_t d = 0; d < D; ++d) dot += rho[t][d] * alpha[s][d];
                a[s] = Fa * (dot - 0.5 * q[s] + G[t]) + std::log(std::max(pi[s], 1e-8));
            }
            const double m = *std::max_element(a.begin(), a.end());
            double Z = 0.0;
            for (std::size_t s = 0; s < S; ++s) Z += std::exp(a[s] - m);
            const bool usable = Z > 0.0 && std::isfinite(Z);
            for (std::size_t s = 0; s < S; ++s) {
                gamma[t][s] = usable ? std::exp(a[s] - m) / Z : 1.0 / static_cast<double>(S);
            }
            evidence += usable ? m + std::log(Z) : m;
        }
        for (std::size_t s = 0; s < S; ++s) {
            pi[s] = 0.0;
            for (std::size_t t = 0; t < T; ++t) pi[s] += gamma[t][s];
        }
        toDistribution(pi);
        double bound = 0.0;
        for (std::size_t s = 0; s < S; ++s) {
            for (std::size_t d = 0; d < D; ++d) {
                bound += std::log(invL[s][d]) - invL[s][d] - alpha[s][d] * alpha[s][d];
            }
        }
        const double elbo = evidence + (Fb / 2.0) * (bound + static_cast<double>(S * D));
        const bool settled = k > 0 && std::abs(elbo - out.elbos.back()) < epsilon;
        out.elbos.push_back(elbo);
        if (settled) break;
    }
    out.gamma = std::move(gamma);
    out.pi = std::move(pi);
    return out;
}

}  // namespace vbxreference
