#ifndef HEADER_CARDS_H
#define HEADER_CARDS_H

// Builds FITS header texts as libwcs fitsrhead returns them: consecutive
// 80-column cards without line ends, closed by an END card.

#include <cstdio>
#include <string>

class HeaderCards {
public:
    // "KEYWORD = value" padded to 80 columns; value is written as given.
    HeaderCards& raw(const char* keyword, const std::string& value) {
        char card[81];
        std::snprintf(card, sizeof card, "%-8s= %-70s", keyword, value.c_str());
        text_.append(std::string(card).substr(0, 80));
        return *this;
    }
    HeaderCards& number(const char* keyword, double value) {
        char formatted[40];
        std::snprintf(formatted, sizeof formatted, "%20.17G", value);
        return raw(keyword, formatted);
    }
    HeaderCards& integer(const char* keyword, int value) {
        char formatted[40];
        std::snprintf(formatted, sizeof formatted, "%20d", value);
        return raw(keyword, formatted);
    }
    HeaderCards& text(const char* keyword, const std::string& value) {
        return raw(keyword, "'" + value + "'");
    }
    // A card written exactly as given, padded to 80 columns.
    HeaderCards& card(const std::string& content) {
        text_.append((content + std::string(80, ' ')).substr(0, 80));
        return *this;
    }
    // The header text with its END card.
    std::string str() const { return text_ + (std::string("END") + std::string(77, ' ')); }

private:
    std::string text_;
};

#endif
