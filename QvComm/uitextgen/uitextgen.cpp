// Build-time generator of the built-in English UI-text table.
//
//   uitextgen <catalogue.tsv> <output folder>
//
// Reads the text catalogue (format described at its top) and writes
// qvUITextIds.h (the STR_ ids) and qvUITextTable.cpp (the texts, sorted by id)
// into the output folder. A malformed line, a repeated id or name, or an empty
// text stops the build with the line number. Files whose content did not change
// are left alone, so a catalogue edit rebuilds only what it must.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Entry {
  long id;
  std::string name;
  std::string units;
  std::string text;  // unescaped, UTF-8
};

[[noreturn]] void fail(const std::string& file, int line, const std::string& msg) {
  std::cerr << file << ":" << line << ": " << msg << "\n";
  std::exit(1);
}

std::vector<std::string> splitTabs(const std::string& s) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const auto tab = s.find('\t', start);
    parts.push_back(s.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return parts;
}

bool isIdent(const std::string& s) {
  if (s.empty() || (std::isdigit(static_cast<unsigned char>(s[0])))) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// The catalogue's escapes are \r \n \t \\; anything else after a backslash is an error.
bool unescape(const std::string& in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == in.size()) return false;
    switch (in[i]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      default: return false;
    }
  }
  return true;
}

std::string cppLiteral(const std::string& text) {
  std::string out = "u\"";
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      // "??" followed by another character is not a trigraph in C++20, but
      // break question marks apart anyway so no compiler mode can misread one.
      case '?': out += "\\?"; break;
      default: out += c; break;
    }
  }
  return out + "\"";
}

void writeIfChanged(const std::string& path, const std::string& content) {
  std::ifstream old(path, std::ios::binary);
  if (old) {
    std::stringstream ss;
    ss << old.rdbuf();
    if (ss.str() == content) return;
  }
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << content;
    if (!f) {
      std::cerr << "cannot write " << tmp << "\n";
      std::exit(1);
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::cerr << "cannot replace " << path << "\n";
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: uitextgen <catalogue.tsv> <output folder>\n";
    return 2;
  }
  const std::string file = argv[1];
  std::ifstream in(file, std::ios::binary);
  if (!in) fail(file, 0, "cannot open the catalogue");

  std::map<long, Entry> byId;
  std::set<std::string> names;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (lineNo == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (line.empty() || line[0] == '#') continue;
    const auto f = splitTabs(line);
    if (f.size() != 4) fail(file, lineNo, "expected 4 tab-separated fields");
    Entry e;
    try {
      std::size_t used = 0;
      e.id = std::stol(f[0], &used);
      if (used != f[0].size()) throw std::invalid_argument(f[0]);
    } catch (const std::exception&) {
      fail(file, lineNo, "the id is not a number: " + f[0]);
    }
    if (e.id < 1 || e.id > 65535) fail(file, lineNo, "the id must lie in 1..65535");
    e.name = f[1];
    if (e.name.rfind("STR_", 0) != 0 || !isIdent(e.name))
      fail(file, lineNo, "the name must be STR_ followed by an identifier: " + e.name);
    e.units = f[2];
    if (!unescape(f[3], e.text)) fail(file, lineNo, "bad escape or control character in the text");
    if (e.text.empty()) fail(file, lineNo, "empty text");
    if (byId.count(e.id)) fail(file, lineNo, "repeated id " + f[0]);
    if (!names.insert(e.name).second) fail(file, lineNo, "repeated name " + e.name);
    byId.emplace(e.id, std::move(e));
  }

  const std::string outDir = argv[2];
  std::ostringstream h;
  h << "// Generated from the UI-text catalogue by uitextgen; do not edit.\n"
       "#pragma once\n\n"
       "/// Ids of the user-interface texts (qvMls::UIText).\n"
       "enum TUITextId : int {\n";
  for (const auto& [id, e] : byId) h << "  " << e.name << " = " << id << ",  // " << e.units << "\n";
  h << "};\n";
  writeIfChanged(outDir + "/qvUITextIds.h", h.str());

  std::ostringstream c;
  c << "// Generated from the UI-text catalogue by uitextgen; do not edit.\n"
       "#include \"base/qvMls.h\"\n\n"
       "namespace {\n"
       "constexpr TBuiltinText kTexts[] = {\n";
  for (const auto& [id, e] : byId)
    c << "    {" << id << ", \"" << e.name << "\", " << cppLiteral(e.text) << "},\n";
  c << "};\n"
       "}  // namespace\n\n"
       "std::span<const TBuiltinText> qvMls::BuiltinTexts() { return kTexts; }\n";
  writeIfChanged(outDir + "/qvUITextTable.cpp", c.str());
  return 0;
}
