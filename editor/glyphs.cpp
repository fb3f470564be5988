/*
 * Holds the lettering as stroke outlines in a small text language and turns such text into
 * drawable paths. glyphPath walks the text with a Reader, tracking the current point, and emits
 * absolute elements; Path::addTo then replays them into a cairo context. The language has the
 * commands M, L, H, V, Q and Z, in upper case only and with absolute coordinates. Parsing stops at
 * the first error and yields no partial path.
 */
#include "editor/glyphs.h"

namespace zel::oneknob::skin {

// Each row gives the character, its advance and its outline, in the same units. y grows downward:
// the A has its feet at 11.6 and its top at 1.1. The row count must match alphabetSize, since a
// short table would end in rows with a null path.
const Glyph alphabet[alphabetSize] = {
    {U'A', 9.6f, "M.9 11.6 4.45 1.1H5.25L8.8 11.6 M2.3 8H7.45"},
    {U'u', 7.7f, "M1 4.4V9.3Q1 11.6 3.1 11.6Q5 11.6 6.05 10.15 M6.2 4.4V11.4"},
    {U't', 5.7f, "M2.35 1.7V9.85Q2.35 11.65 4.8 11.25 M.4 4.5H4.75"},
    {U'o', 7.7f,
     "M3.35 4.35H4.4Q6.5 4.35 6.5 6.8V8.95Q6.5 11.5 4.3 11.5H3.25Q1.05 11.5 1.05 9.05V6.9Q1.05 "
     "4.35 3.35 4.35Z"},
    {U'+', 8.1f, "M1 7H6.9 M3.95 4.1V9.9"},
    {U'-', 8.1f, "M1 7H6.9"},
    {U'0', 8.1f, "M3 1H5.1Q7 1.75 7 3.5V9.1Q7 11.2 5.05 11.6H3Q1 11.2 1 9.2V3.6Q1 1.7 3 1Z"},
    {U'1', 6.0f, "M1.1 3.2 3.35 1.05H3.85V11.5 M1.2 11.5H5.5"},
    {U'2', 8.1f, "M1 3.2Q1.05 1 3.25 1H4.85Q7 1.2 7 3.35Q7 4.65 5.7 5.85L1 10.85V11.5H7.1"},
    {U'3', 8.1f, "M1.1 1.1H6.9V1.6L3.5 5.7H4.5Q7 5.7 7 8.35V9Q7 11.5 4.6 11.5H3Q1.1 11.5 1 9.8"},
    {U'4', 8.5f, "M6 11.6V.9H5.45L.9 8.25H7.75"},
    {U'5', 8.1f, "M6.9 1.1H1.3V5.65H4.6Q7 5.65 7 8.1V9.05Q7 11.5 4.7 11.5H3Q1.2 11.5 1 9.85"},
    {U'6', 8.1f,
     "M6.7 1.2H4.7Q1.1 1.2 1.1 5.4V9Q1.1 11.5 3.4 11.5H4.6Q7 11.5 7 8.9V8Q7 5.65 4.65 "
     "5.65H3.5Q1.1 5.65 1.1 8"},
    {U'7', 8.1f, "M1 1.1H7.1V1.7L2.9 11.6 M2.5 6.1H6"},
    {U'8', 8.1f,
     "M3.25 1H4.8Q6.9 1 6.9 3.2V3.7Q6.9 5.8 4.7 5.8H3.4Q1.15 5.8 1.15 3.7V3.2Q1.15 1 3.25 1Z "
     "M3.35 5.8H4.7Q7 5.8 7 8.15V9.1Q7 11.5 4.7 11.5H3.3Q1 11.5 1 9.1V8.15Q1 5.8 3.35 5.8Z"},
    {U'9', 8.1f,
     "M1.3 11.4H3.3Q6.9 11.4 6.9 7.2V3.5Q6.9 1 4.6 1H3.4Q1 1 1 3.6V4.5Q1 6.85 3.35 6.85H4.5Q6.9 "
     "6.85 6.9 4.5"},
    {U'.', 3.2f, "M1.35 11.3H1.45"},
    {U'O', 9.0f, "M3.15 1H5.75L7.8 2.8V9.85L5.75 11.6H3.05L1 9.8V2.85Z"},
    {U'N', 9.1f, "M1.05 11.55V1.1H1.6L7.85 11.5H8.15V1.05"},
    {U'F', 7.7f, "M1.2 11.6V1.05H6.9 M1.2 6.05H5.85"},
    {U'%', 10.0f, "M1.3 11.5 8.7 1 M2.3 1H3.2V3.5H1.3V1Z M7.7 9H8.6V11.5H6.7V9Z"},
};

// Only adds segments, in the context's current user space; position, scale, line width and the
// stroke itself are left to the caller. Moves and lines use just x1 and y1, while a curve ends at
// x3, y3.
void Path::addTo(cairo_t* context) const {
    for (const PathElement& e : elements) {
        switch (e.kind) {
        case PathElement::move:
            cairo_move_to(context, e.x1, e.y1);
            break;
        case PathElement::line:
            cairo_line_to(context, e.x1, e.y1);
            break;
        case PathElement::curve:
            cairo_curve_to(context, e.x1, e.y1, e.x2, e.y2, e.x3, e.y3);
            break;
        case PathElement::close:
            cairo_close_path(context);
            break;
        }
    }
}

namespace {

// A cursor over text it does not own, so the characters must outlive it. peek and advance do no
// bounds check; call atEnd first.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    void skipSeparators() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == ',')) {
            ++pos_;
        }
    }
    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    void advance() { ++pos_; }

    // An optional '-', digits with at most one '.', at least one digit.
    bool number(double& out) {
        skipSeparators();
        bool negative = false;
        if (pos_ < text_.size() && text_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        double value = 0.0;
        double scale = 1.0;
        bool point = false;
        bool digits = false;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c >= '0' && c <= '9') {
                digits = true;
                // After the point each digit counts a tenth of the one before: 4.35 builds up as
                // 4, then 3 * 0.1, then 5 * 0.01. A second point ends the number, so 1.1.2 reads
                // as 1.1 followed by .2.
                if (point) {
                    scale = scale / 10.0;
                    value = value + (c - '0') * scale;
                } else {
                    value = value * 10.0 + (c - '0');
                }
            } else if (c == '.' && !point) {
                point = true;
            } else {
                break;
            }
            ++pos_;
        }
        // A lone minus sign or point is no number. out stays untouched, but the characters read so
        // far remain consumed, so a caller can't retry from the same place.
        if (!digits) {
            return false;
        }
        out = negative ? -value : value;
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

// A command stays in force until the next letter, so number groups may follow each other without
// repeating it. M.9 11.6 4.45 1.1H5.25 gives a move to (.9, 11.6), a line to (4.45, 1.1) and a
// line to (5.25, 1.1). Empty text gives an empty path, not nullopt.
std::optional<Path> glyphPath(std::string_view text) {
    Path path;
    Reader in(text);
    char command = 0;
    double cx = 0, cy = 0;         // current point
    double startX = 0, startY = 0; // subpath start
    for (;;) {
        in.skipSeparators();
        if (in.atEnd()) {
            break;
        }
        const char c = in.peek();
        if (isLetter(c)) {
            in.advance();
            if (c == 'Z') {
                path.elements.push_back({PathElement::close});
                // Closing returns the current point to the start of the subpath, from where a
                // following H or V would measure. Clearing the command makes bare numbers after Z
                // an error.
                cx = startX;
                cy = startY;
                command = 0;
                continue;
            }
            // Lower-case letters count as letters but end up here, as there are no relative
            // commands.
            if (c != 'M' && c != 'L' && c != 'H' && c != 'V' && c != 'Q') {
                return std::nullopt;
            }
            command = c;
        } else if (command == 0) {
            return std::nullopt;
        }
        // H keeps the current y and V the current x; M and L read both.
        double x = cx, y = cy;
        if (command == 'Q') {
            double a = 0, b = 0;
            // The control point comes first, then the end point. In the u, Q1 11.6 3.1 11.6 from
            // (1, 9.3) becomes a cubic with control points near (1, 10.83) and (1.7, 11.6).
            if (!in.number(a) || !in.number(b) || !in.number(x) || !in.number(y)) {
                return std::nullopt;
            }
            // The cubic with control points two thirds of the way to the
            // quadratic's control point traces the same curve.
            path.elements.push_back({PathElement::curve, cx + (a - cx) * 2.0 / 3.0,
                                     cy + (b - cy) * 2.0 / 3.0, x + (a - x) * 2.0 / 3.0,
                                     y + (b - y) * 2.0 / 3.0, x, y});
        } else {
            // Short-circuiting reads x before y and skips the coordinate the command lacks: V9.3
            // from (1, 4.4) leads to (1, 9.3).
            if ((command != 'V' && !in.number(x)) || (command != 'H' && !in.number(y))) {
                return std::nullopt;
            }
            if (command == 'M') {
                path.elements.push_back({PathElement::move, x, y});
                startX = x;
                startY = y;
                // Further pairs after a move are lines, so only the first pair starts a subpath.
                command = 'L';
            } else {
                path.elements.push_back({PathElement::line, x, y});
            }
        }
        cx = x;
        cy = y;
    }
    return path;
}

} // namespace zel::oneknob::skin
