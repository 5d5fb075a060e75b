/*
 * Computes the edge fade of a rectangle or an ellipse as one alpha byte per pixel, with
 * EaseInOutQuad shaping a distance divided by N = width + 1. The rectangle takes its distances
 * straight from the pixel's position. The ellipse fills one quarter by a row scan and then a
 * column scan, clears the corner left by both, and copies the quarter to the other three. That
 * order matters, because the column scan needs the row at which the row scan stopped.
 */
#include "engine/ReferenceMasks.h"

#include "engine/EdgeMask.h"

#include <algorithm>
#include <cmath>

namespace mistrand {

namespace reference {

namespace {

// Converting before multiplying keeps a large k from overflowing int.
float Sq(int k) {
    const float f = static_cast<float>(k);
    return f * f;
}

} // namespace

// The fade is at most half the shorter side, so opposite bands cannot overlap, and a negative
// width counts as 0. Pixels outside the bands keep the initial 255.
std::vector<std::uint8_t> RectangleMask(int W, int H, int width) {
    int w = std::min(width, std::min(W, H) / 2);
    if (w < 0) {
        w = 0;
    }
    std::vector<std::uint8_t> alpha(static_cast<std::size_t>(W) * H, 255);
    if (w == 0) {
        return alpha;
    }
    const float N = static_cast<float>(w) + 1.0f;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const int dL = x;
            const int dR = W - 1 - x;
            const int dT = y;
            const int dB = H - 1 - y;
            const bool left = dL < w;
            const bool right = x >= W - w;
            const bool top = dT < w;
            const bool bottom = y >= H - w;
            // Inside a band these run from 1 at its inner pixel to w at the picture's edge;
            // elsewhere they are not read. With w = 3 the edge pixel gives 1 - 3 / 4 = 0.25, so
            // the argument does not start at 0.
            const int ah = w - (left ? dL : dR);
            const int av = w - (top ? dT : dB);
            float curve = 1.0f;
            if ((left || right) && (top || bottom)) {
                // In the outermost corner the distance can exceed N: w = 3 gives 4.24 / 4, so the
                // curve is also asked for a slightly negative argument.
                curve = EaseInOutQuad(1.0f - std::sqrt(Sq(av) + Sq(ah)) / N);
            } else if (top || bottom) {
                curve = EaseInOutQuad(1.0f - static_cast<float>(av) / N);
            } else if (left || right) {
                curve = EaseInOutQuad(1.0f - static_cast<float>(ah) / N);
            } else {
                continue;
            }
            alpha[static_cast<std::size_t>(y) * W + x] =
                static_cast<std::uint8_t>(static_cast<int>(curve * 255.0f + 0.5f));
        }
    }
    return alpha;
}

namespace {

// The ellipse, with every quantity named as in its definition and every pixel addressed
// in picture coordinates.
struct Ellipse {
    // Both sides must exceed 1, or a radius is 0 and kx or ky divides by it. An even side has its
    // centre between two pixels, hence the offset of 0.5. The mask is written into the caller's
    // vector.
    Ellipse(int W, int H, int width, std::vector<std::uint8_t>& alpha) : W(W), H(H), alpha(alpha) {
        rx = static_cast<float>(W - 1) * 0.5f;
        ry = static_cast<float>(H - 1) * 0.5f;
        kx = rx / ry;
        ky = ry / rx;
        rx2 = rx * rx;
        ry2 = ry * ry;
        N = static_cast<float>(width) + 1.0f;
        ox = W % 2 == 1 ? 0.0f : 0.5f;
        oy = H % 2 == 1 ? 0.0f : 0.5f;
        qw = (W - 1) / 2;
        qh = (H - 1) / 2;
        cw = W / 2;
        ch = H / 2;
    }

    void Run() {
        RowScan();
        ColumnScan();
        // Rows from R and columns from T were reached by neither scan; they lie in the corner
        // outside the ellipse. If a scan ran to its end, this loop has nothing to do.
        for (int j = R; j <= qh; ++j) {
            for (int i = T; i <= qw; ++i) {
                Q(i, j) = 0;
            }
        }
        // The master quarter is the upper right one. On an odd side the centre line maps onto
        // itself, which is harmless because the same value is written back.
        for (int j = 0; j <= qh; ++j) {
            for (int i = 0; i <= qw; ++i) {
                const std::uint8_t a = Q(i, j);
                At(qw - i, qh - j) = a;
                At(cw + i, ch + j) = a;
                At(qw - i, ch + j) = a;
            }
        }
    }

    // dist is measured to the ellipse along the ray from the centre, and is not set for the centre
    // itself, where that ray has no direction.
    struct Sample {
        bool outside;
        bool centre;
        float dist;
    };

    std::uint8_t& At(int x, int y) { return alpha[static_cast<std::size_t>(y) * W + x]; }
    // Master quarter: column offset i, row offset j (upward).
    std::uint8_t& Q(int i, int j) { return At(cw + i, qh - j); }

    // Stretching Y by kx turns the ellipse into a circle of radius rx; the vertical part of the
    // distance is scaled back by ky. For 9 x 5, i = 0, j = 1: P = 2, f = 4 / 2 = 2, dy = (2 - 4) *
    // 0.5, so dist is 1.
    Sample RowForm(int i, int j) const {
        const float X = static_cast<float>(i) + ox;
        const float Y = static_cast<float>(j) + oy;
        const float P = Y * kx;
        Sample s{X * X + P * P > rx2, false, 0.0f};
        const float r = std::sqrt(X * X + P * P);
        if (r == 0.0f) {
            s.centre = true;
            return s;
        }
        const float f = rx / r;
        const float dx = X - f * X;
        const float dy = (P - f * P) * ky;
        s.dist = std::sqrt(dy * dy + dx * dx);
        return s;
    }

    // The same distance on a circle of radius ry. Float rounding can differ from RowForm, so
    // swapping the forms may change bytes.
    Sample ColumnForm(int i, int j) const {
        const float X = static_cast<float>(i) + ox;
        const float Y = static_cast<float>(j) + oy;
        const float Qv = X * ky;
        Sample s{Y * Y + Qv * Qv > ry2, false, 0.0f};
        const float r = std::sqrt(Y * Y + Qv * Qv);
        if (r == 0.0f) {
            s.centre = true;
            return s;
        }
        const float f = ry / r;
        const float dy = Y - f * Y;
        const float dx = (Qv - f * Qv) * kx;
        s.dist = std::sqrt(dy * dy + dx * dx);
        return s;
    }

    // Both formulas give 1 / N at the edge itself, so they meet there; the outer one also fades by
    // 1 - dist and reaches 0 one pixel out.
    float Inside(float dist) const { return EaseInOutQuad((dist + 1.0f) / N) * 255.0f; }
    float Outside(float dist) const {
        return EaseInOutQuad((1.0f - dist) / N) * ((1.0f - dist) * 255.0f);
    }
    static int HalfAway(float v) { return static_cast<int>(std::lround(v)); }

    // sample(p) and cell(p) address position p of the line being scanned.
    template <class S, class C> void Outward(int from, int last, S sample, C cell) {
        for (int p = from; p <= last; ++p) {
            const Sample s = sample(p);
            // A full pixel outside ends the fade, so the rest of the line is cleared without
            // sampling.
            if (s.outside && s.dist >= 1.0f) {
                for (int q = p; q <= last; ++q) {
                    cell(q) = 0;
                }
                return;
            }
            int a = 255;
            if (s.outside) {
                a = HalfAway(Outside(s.dist));
            } else if (!s.centre) {
                a = HalfAway(Inside(s.dist));
            }
            cell(p) = static_cast<std::uint8_t>(a);
        }
    }

    // Goes in blocks of four while four positions remain, then singly: from 6 down to 0 it takes
    // 6-3, then 2, 1, 0. The first 255 fills the rest down to limit. A start below limit does
    // nothing.
    template <class S, class C> void Inward(int start, int limit, S sample, C cell) {
        int p = start;
        while (p >= limit + 3) {
            for (int k = 0; k < 4; ++k) {
                const Sample s = sample(p - k);
                // Adding 0.5 and truncating is not quite lround: 0.49999997f + 0.5f can round up
                // to 1. The two loops therefore keep their own roundings.
                const int a = s.centre ? 255 : static_cast<int>(Inside(s.dist) + 0.5f);
                if (a == 255) {
                    for (int q = p - k; q >= limit; --q) {
                        cell(q) = 255;
                    }
                    return;
                }
                cell(p - k) = static_cast<std::uint8_t>(a);
            }
            p -= 4;
        }
        while (p >= limit) {
            const Sample s = sample(p);
            // An outside sample is skipped here, leaving the cell as it was; the blocks above make
            // no such test.
            if (!s.outside) {
                const int a = s.centre ? 255 : HalfAway(Inside(s.dist));
                if (a == 255) {
                    for (int q = p; q >= limit; --q) {
                        cell(q) = 255;
                    }
                    return;
                }
                cell(p) = static_cast<std::uint8_t>(a);
            }
            --p;
        }
    }

    // Follows the edge row by row while it moves in by at most one pixel per row, and leaves the
    // flatter part to the column scan. For 101 x 101 the edge goes from 35.71 at row 35 to 34.70
    // at row 36, so R becomes 36.
    void RowScan() {
        float prev = static_cast<float>(qw);
        R = qh + 1;
        for (int j = 0; j <= qh; ++j) {
            const float P = (static_cast<float>(j) + oy) * kx;
            const float t = rx2 - P * P;
            // Rounding can push t just below 0 at the last row, where the root would be NaN.
            const float xe = t > 0.0f ? std::sqrt(t) : 0.0f;
            if (prev - xe > 1.0f) {
                R = j;
                return;
            }
            // Truncation picks the last pixel within the edge; at xe = 0 on an even width, -0.5
            // still becomes 0.
            const int i0 = static_cast<int>(xe - ox);
            const auto sample = [&](int i) { return RowForm(i, j); };
            const auto cell = [&](int i) -> std::uint8_t& { return Q(i, j); };
            Outward(i0, qw, sample, cell);
            Inward(i0 - 1, 0, sample, cell);
            prev = xe;
        }
    }

    void ColumnScan() {
        float prev = static_cast<float>(qh);
        T = qw + 1;
        for (int c = 0; c <= qw; ++c) {
            const float Qv = (static_cast<float>(c) + ox) * ky;
            const float t = ry2 - Qv * Qv;
            const float ye = t > 0.0f ? std::sqrt(t) : 0.0f;
            if (prev - ye > 1.0f) {
                T = c;
                return;
            }
            const int k0 = static_cast<int>(ye - oy);
            const auto sample = [&](int k) { return ColumnForm(c, k); };
            const auto cell = [&](int k) -> std::uint8_t& { return Q(c, k); };
            Outward(k0, qh, sample, cell);
            // Stops at R, since the rows nearer the centre belong to the row scan. Outward has no
            // such bound, so where k0 is less than R its values replace those of the row scan.
            Inward(k0 - 1, R, sample, cell);
            prev = ye;
        }
    }

    // The quantities of the definition, under their names there, so the code reads as the
    // formulas do.
    int W, H;
    std::vector<std::uint8_t>& alpha;
    float rx, ry, kx, ky, rx2, ry2, N, ox, oy;
    int qw, qh, cw, ch;
    // Each scan sets its own limit before use: one past the quarter if it completes, else the
    // first line it left undone.
    int R = 0;
    int T = 0;
};

} // namespace

std::vector<std::uint8_t> EllipseMask(int W, int H, int width, std::vector<std::uint8_t> initial) {
    if (W <= 2 || H <= 2) {
        return initial;
    }
    // Raising a negative width to 0 keeps N at 1 or more; a width of -1 would make it 0 and the
    // curve's argument a division by zero.
    Ellipse(W, H, std::max(width, 0), initial).Run();
    return initial;
}

} // namespace reference

} // namespace mistrand
