// Build step: makes the database templates embedded in the program (the docbase
// template "TL_NBT" and the common-resource database "TLComResDB") from SQL sources.
//
//   tlMakeTemplate [options] <output file> <sql file>...
//     --welcome <body file> <packed body file>   the welcome document (below)
//     --journal <mode>                           journal mode of the file (default WAL)
//     --shared <schema file> <T1,T2,...>         the named tables of another schema,
//                                                with their indexes and triggers
//     --catalogue <catalogue.tsv>                the UI-text catalogue as temp.tl_catalogue
//     --init3500 <OtherMappings> <Readings>      the pinyin initials as temp.tl_init3500
//
// The SQL files run in order on a new database with the template's fixed file settings
// (page size 4096, UTF-8, auto-vacuum off, user_version 0). With --shared the tables
// named are first created exactly as the other schema defines them: that schema runs on
// a scratch database in memory and the definitions of the tables, of their indexes and
// of their triggers are copied, in the order of its sqlite_master.
//
// Data the SQL takes from outside files is handed to it in temporary tables, which do
// not reach the output:
//   temp.tl_catalogue (id, name, units, text): one row per line of the UI-text catalogue
//     (the text unescaped);
//   temp.tl_init3500 (code, initial): the 3500 common Chinese characters (entries 1 to
//     3500 of the kTGH list in Unihan's OtherMappings file) with the code of the first
//     letter of their first kMandarin reading (Unihan's Readings file), tone marks
//     removed, 97 to 122. A reading whose first letter does not fold to a-z, or a list
//     that does not give exactly 3500 characters, fails the build.
//
// The SQL reads the
// welcome document's body (made by tlMakeWelcome) through the function tl_welcome_body(),
// and the same body packed as a blob of pack mode 1 (by tlPackRes --blob) through
// tl_welcome_packed(); each gives an empty blob when no file was named. The
// result is written beside the output under a temporary name and renamed over it only
// when complete, so a failed run never leaves a half-made template for the resource
// compiler.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool Exec(sqlite3* ADb, const std::string& ASql, const std::string& AWhat) {
  char* err = nullptr;
  if (sqlite3_exec(ADb, ASql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return true;
  std::fprintf(stderr, "tlMakeTemplate: %s: %s\n", AWhat.c_str(), err ? err : "unknown error");
  sqlite3_free(err);
  return false;
}

bool ReadFile(const std::string& AName, std::string& AText) {
  std::ifstream in(AName, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tlMakeTemplate: cannot read %s\n", AName.c_str());
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  AText = ss.str();
  return true;
}

// The welcome body and its packed form handed to the SQL; live for the whole run.
std::string gWelcomeBody;
std::string gWelcomePacked;

void WelcomeBodyFunc(sqlite3_context* ACtx, int, sqlite3_value**) {
  sqlite3_result_blob64(ACtx, gWelcomeBody.data(), gWelcomeBody.size(), SQLITE_STATIC);
}

void WelcomePackedFunc(sqlite3_context* ACtx, int, sqlite3_value**) {
  sqlite3_result_blob64(ACtx, gWelcomePacked.data(), gWelcomePacked.size(), SQLITE_STATIC);
}


// ---- Options.
std::string gJournalMode = "WAL";
std::string gSharedSchema;
std::set<std::string> gSharedTables;
std::string gCatalogue;
std::string gOtherMappings;
std::string gReadings;

std::vector<std::string> Split(const std::string& AText, char ASep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t pos = AText.find(ASep, start);
    parts.push_back(AText.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) return parts;
    start = pos + 1;
  }
}

// ---- Shared tables: copied from the other schema as it defines them.
bool CopySharedTables(sqlite3* ADb) {
  if (gSharedSchema.empty()) return true;
  std::string sql;
  if (!ReadFile(gSharedSchema, sql)) return false;
  sqlite3* scratch = nullptr;
  if (sqlite3_open_v2(":memory:", &scratch, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    sqlite3_close(scratch);
    return false;
  }
  bool ok = Exec(scratch, sql, gSharedSchema);
  sqlite3_stmt* st = nullptr;
  ok = ok && sqlite3_prepare_v2(scratch,
                                "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE sql IS NOT NULL "
                                "AND type IN ('table', 'index', 'trigger') ORDER BY rowid",
                                -1, &st, nullptr) == SQLITE_OK;
  std::set<std::string> found;
  while (ok && sqlite3_step(st) == SQLITE_ROW) {
    const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    const std::string table = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
    if (!gSharedTables.count(table)) continue;
    if (type == "table") found.insert(table);
    ok = Exec(ADb, std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 3))) + ";",
              "shared " + type + " " + name);
  }
  sqlite3_finalize(st);
  sqlite3_close(scratch);
  for (const std::string& t : gSharedTables) {
    if (ok && !found.count(t)) {
      std::fprintf(stderr, "tlMakeTemplate: %s has no table %s\n", gSharedSchema.c_str(), t.c_str());
      ok = false;
    }
  }
  return ok;
}

// ---- The UI-text catalogue: id, name, units, text; escapes \r \n \t \\ in the text.
bool Unescape(const std::string& AIn, std::string& AOut) {
  AOut.clear();
  for (std::size_t i = 0; i < AIn.size(); ++i) {
    if (AIn[i] != '\\') {
      AOut += AIn[i];
      continue;
    }
    if (++i == AIn.size()) return false;
    switch (AIn[i]) {
      case 'r': AOut += '\r'; break;
      case 'n': AOut += '\n'; break;
      case 't': AOut += '\t'; break;
      case '\\': AOut += '\\'; break;
      default: return false;
    }
  }
  return true;
}

bool LoadCatalogue(sqlite3* ADb) {
  if (!Exec(ADb, "CREATE TEMP TABLE tl_catalogue (id INTEGER PRIMARY KEY, name TEXT, units TEXT, text TEXT);",
            "catalogue table"))
    return false;
  if (gCatalogue.empty()) return true;
  std::ifstream in(gCatalogue, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tlMakeTemplate: cannot read %s\n", gCatalogue.c_str());
    return false;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(ADb, "INSERT INTO temp.tl_catalogue (id, name, units, text) VALUES (?, ?, ?, ?)", -1,
                         &st, nullptr) != SQLITE_OK)
    return false;
  std::string line;
  int lineNo = 0;
  bool ok = true;
  while (ok && std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = Split(line, '\t');
    std::string text;
    if (f.size() != 4 || !Unescape(f[3], text)) {
      std::fprintf(stderr, "tlMakeTemplate: %s:%d: not a catalogue line\n", gCatalogue.c_str(), lineNo);
      ok = false;
      break;
    }
    sqlite3_bind_int64(st, 1, std::stoll(f[0]));
    sqlite3_bind_text(st, 2, f[1].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, f[2].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) {
      std::fprintf(stderr, "tlMakeTemplate: %s:%d: %s\n", gCatalogue.c_str(), lineNo, sqlite3_errmsg(ADb));
      ok = false;
    }
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  return ok;
}

// ---- The pinyin initials of the 3500 common characters.

// The first code point of a UTF-8 text; 0 for none.
std::uint32_t FirstCodePoint(const std::string& AText) {
  if (AText.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(AText.data());
  const std::size_t n = AText.size();
  if (p[0] < 0x80) return p[0];
  if ((p[0] & 0xE0) == 0xC0 && n >= 2) return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
  if ((p[0] & 0xF0) == 0xE0 && n >= 3) return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
  return 0;
}

// A pinyin letter, with or without tone mark, folded to a-z; 0 when it is none.
int FoldPinyinLetter(std::uint32_t ACode) {
  if (ACode >= 'a' && ACode <= 'z') return static_cast<int>(ACode);
  if (ACode >= 'A' && ACode <= 'Z') return static_cast<int>(ACode - 'A' + 'a');
  static const std::map<std::uint32_t, char> kMarked = {
      {0x00E0, 'a'}, {0x00E1, 'a'}, {0x0101, 'a'}, {0x01CE, 'a'},  // a with grave, acute, macron, caron
      {0x00E8, 'e'}, {0x00E9, 'e'}, {0x0113, 'e'}, {0x011B, 'e'}, {0x00EA, 'e'}, {0x1EBF, 'e'},
      {0x1EC1, 'e'}, {0x00EC, 'i'}, {0x00ED, 'i'}, {0x012B, 'i'}, {0x01D0, 'i'},
      {0x00F2, 'o'}, {0x00F3, 'o'}, {0x014D, 'o'}, {0x01D2, 'o'},
      {0x00F9, 'u'}, {0x00FA, 'u'}, {0x016B, 'u'}, {0x01D4, 'u'}, {0x00FC, 'u'},
      {0x01D6, 'u'}, {0x01D8, 'u'}, {0x01DA, 'u'}, {0x01DC, 'u'},
      {0x0144, 'n'}, {0x0148, 'n'}, {0x01F9, 'n'}, {0x1E3F, 'm'}};
  const auto it = kMarked.find(ACode);
  return it == kMarked.end() ? 0 : it->second;
}

// Reads the lines "U+XXXX<TAB>AField<TAB>value" of a Unihan file.
bool ReadUnihanField(const std::string& AFile, const std::string& AField,
                     std::map<std::uint32_t, std::string>& AValues) {
  std::ifstream in(AFile, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tlMakeTemplate: cannot read %s\n", AFile.c_str());
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("U+", 0) != 0) continue;
    const std::vector<std::string> f = Split(line, '\t');
    if (f.size() != 3 || f[1] != AField) continue;
    AValues[static_cast<std::uint32_t>(std::stoul(f[0].substr(2), nullptr, 16))] = f[2];
  }
  return true;
}

bool LoadInit3500(sqlite3* ADb) {
  if (!Exec(ADb, "CREATE TEMP TABLE tl_init3500 (code INTEGER PRIMARY KEY, initial INTEGER NOT NULL);",
            "init3500 table"))
    return false;
  if (gOtherMappings.empty()) return true;
  std::map<std::uint32_t, std::string> tgh, mandarin;
  if (!ReadUnihanField(gOtherMappings, "kTGH", tgh) || !ReadUnihanField(gReadings, "kMandarin", mandarin))
    return false;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(ADb, "INSERT INTO temp.tl_init3500 (code, initial) VALUES (?, ?)", -1, &st, nullptr) !=
      SQLITE_OK)
    return false;
  int count = 0;
  bool ok = true;
  for (const auto& [code, value] : tgh) {
    // "2013:123" entries, one per list year; the character counts when one is in 1..3500.
    bool common = false;
    for (const std::string& entry : Split(value, ' ')) {
      const std::size_t colon = entry.find(':');
      if (colon == std::string::npos) continue;
      const long n = std::strtol(entry.c_str() + colon + 1, nullptr, 10);
      common = common || (n >= 1 && n <= 3500);
    }
    if (!common) continue;
    const auto reading = mandarin.find(code);
    const int initial = reading == mandarin.end() ? 0 : FoldPinyinLetter(FirstCodePoint(reading->second));
    if (initial == 0) {
      std::fprintf(stderr, "tlMakeTemplate: U+%04X has no pinyin reading that folds to a-z\n", code);
      ok = false;
      break;
    }
    sqlite3_bind_int64(st, 1, code);
    sqlite3_bind_int(st, 2, initial);
    ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_reset(st);
    ++count;
  }
  sqlite3_finalize(st);
  if (ok && count != 3500) {
    std::fprintf(stderr, "tlMakeTemplate: %d common characters in %s, not 3500\n", count, gOtherMappings.c_str());
    ok = false;
  }
  return ok;
}

void RemoveWithSideFiles(const std::string& AName) {
  std::remove(AName.c_str());
  std::remove((AName + "-wal").c_str());
  std::remove((AName + "-shm").c_str());
  std::remove((AName + "-journal").c_str());
}

bool Build(const std::string& AFile, int ACount, char** ASqlFiles) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(AFile.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "tlMakeTemplate: cannot create %s: %s\n", AFile.c_str(),
                 db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return false;
  }
  if (sqlite3_create_function_v2(db, "tl_welcome_body", 0, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                 WelcomeBodyFunc, nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_create_function_v2(db, "tl_welcome_packed", 0, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                 WelcomePackedFunc, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "tlMakeTemplate: cannot register tl_welcome_body: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
    return false;
  }
  // The file settings must be in place before the first table makes the file.
  bool ok = Exec(db,
                 "PRAGMA page_size=4096; PRAGMA encoding='UTF-8'; PRAGMA auto_vacuum=NONE;"
                 "PRAGMA recursive_triggers=OFF; PRAGMA foreign_keys=OFF;",
                 "file settings") &&
            Exec(db, "PRAGMA journal_mode=" + gJournalMode + ";", "journal mode") &&
            LoadCatalogue(db) && LoadInit3500(db) && Exec(db, "BEGIN;", "begin") && CopySharedTables(db);
  for (int i = 0; ok && i < ACount; ++i) {
    std::string sql;
    ok = ReadFile(ASqlFiles[i], sql) && Exec(db, sql, ASqlFiles[i]);
  }
  ok = ok && Exec(db, "PRAGMA user_version=0; COMMIT;", "commit") &&
       Exec(db, "DROP TABLE temp.tl_catalogue; DROP TABLE temp.tl_init3500;", "drop temp") &&
       Exec(db, "VACUUM;", "vacuum") && Exec(db, "PRAGMA wal_checkpoint(TRUNCATE);", "checkpoint");
  // Closing the last connection folds the log into the file and removes it.
  if (sqlite3_close(db) != SQLITE_OK) {
    std::fprintf(stderr, "tlMakeTemplate: close failed\n");
    ok = false;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  for (;;) {
    const std::string opt = argc >= 2 ? argv[1] : "";
    int used = 0;
    if (opt == "--welcome" && argc >= 4) {
      if (!ReadFile(argv[2], gWelcomeBody) || !ReadFile(argv[3], gWelcomePacked)) return 1;
      used = 3;
    } else if (opt == "--journal" && argc >= 3) {
      gJournalMode = argv[2];
      used = 2;
    } else if (opt == "--shared" && argc >= 4) {
      gSharedSchema = argv[2];
      for (const std::string& t : Split(argv[3], ',')) gSharedTables.insert(t);
      used = 3;
    } else if (opt == "--catalogue" && argc >= 3) {
      gCatalogue = argv[2];
      used = 2;
    } else if (opt == "--init3500" && argc >= 4) {
      gOtherMappings = argv[2];
      gReadings = argv[3];
      used = 3;
    }
    if (used == 0) break;
    argc -= used;
    argv += used;
  }
  if (argc < 3 || std::string(argv[1]).rfind("--", 0) == 0) {
    std::fprintf(stderr, "usage: tlMakeTemplate [options] <output file> <sql file>...\n");
    return 2;
  }
  const std::string out = argv[1];
  const std::string tmp = out + ".tmp";
  RemoveWithSideFiles(tmp);
  if (!Build(tmp, argc - 2, argv + 2)) {
    RemoveWithSideFiles(tmp);
    return 1;
  }
  if (std::rename(tmp.c_str(), out.c_str()) != 0) {
    std::perror("tlMakeTemplate: rename");
    RemoveWithSideFiles(tmp);
    return 1;
  }
  return 0;
}
