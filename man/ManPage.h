// A manual page in roff (man(7)), built by each program from the same tables its --help
// prints, so that the page and the program cannot drift apart.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vd::man {

// Text as roff reads it: backslashes doubled, a hyphen a minus sign (options), a line that
// begins with a dot or an apostrophe kept from being read as a request, and a break point
// after each Chinese character (the text has no spaces where a line could break).
inline std::string Escape(const std::string& text) {
  std::string out;
  bool lineStart = true;
  int pending = 0;  // bytes left of a three-byte (CJK) character
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += ch;
    if (c >= 0xE3 && c <= 0xEF)
      pending = 2;
    else if (pending > 0 && (c & 0xC0) == 0x80 && --pending == 0)
      out += "\\:";
    lineStart = c == '\n';
  }
  return out;
}

struct Page {
  std::string name, section = "1", version, title;  // title: the page's header (centre)
  std::string summary;                              // NAME: "name \- summary"
  std::vector<std::string> synopsis;                // one usage line each
  std::string description;
  // A section of items (options, commands): a term and what it does.
  struct Items {
    std::string heading;
    std::vector<std::pair<std::string, std::string>> items;
  };
  std::vector<Items> lists;
  std::vector<std::pair<std::string, std::string>> sections;  // heading, text (paragraphs by "\n")

  std::string render() const {
    std::string out =
        ".TH \"" + Upper(name) + "\" \"" + section + "\" \"\" \"" + Escape(version) + "\" \"" + Escape(title) + "\"\n";
    // Lines left-aligned: Chinese text has no spaces to stretch.
    out += ".ad l\n";
    out += ".SH NAME\n" + Escape(name) + " \\- " + Escape(summary) + "\n";
    out += ".SH SYNOPSIS\n";
    for (size_t i = 0; i < synopsis.size(); ++i) out += (i ? ".br\n" : "") + Escape(synopsis[i]) + "\n";
    out += ".SH DESCRIPTION\n.ad l\n" + Paragraphs(description);
    for (const Items& list : lists) {
      out += ".SH " + Escape(list.heading) + "\n.ad l\n";
      for (const auto& [term, text] : list.items) out += ".TP\n" + Escape(term) + "\n.ad l\n" + Paragraphs(text, false);
    }
    for (const auto& [heading, text] : sections) out += ".SH " + Escape(heading) + "\n.ad l\n" + Paragraphs(text);
    return out;
  }

 private:
  static std::string Upper(std::string text) {
    for (char& c : text)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
  }
  // Lines of text, a paragraph break (.PP) between them; inside a .TP item, line breaks (.br).
  static std::string Paragraphs(const std::string& text, bool paragraphs = true) {
    std::string out;
    size_t start = 0;
    bool first = true;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      if (!line.empty()) {
        if (!first) out += paragraphs ? ".PP\n" : ".br\n";
        out += Escape(line) + "\n";
        first = false;
      }
      start = end + 1;
    }
    return out;
  }
};

}  // namespace vd::man
