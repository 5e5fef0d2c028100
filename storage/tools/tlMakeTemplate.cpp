// Build step: makes the docbase template "TL_NBT" from the schema sources.
//
//   tlMakeTemplate [--welcome <body file> <packed body file>] <output file> <sql file>...
//
// The SQL files run in order on a new database with the template's fixed file settings
// (page size 4096, UTF-8, WAL, auto-vacuum off, user_version 0). The SQL reads the
// welcome document's body (made by tlMakeWelcome) through the function tl_welcome_body(),
// and the same body packed as a blob of pack mode 1 (by tlPackRes --blob) through
// tl_welcome_packed(); each gives an empty blob when no file was named. The
// result is written beside the output under a temporary name and renamed over it only
// when complete, so a failed run never leaves a half-made template for the resource
// compiler.
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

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
            Exec(db, "PRAGMA journal_mode=WAL;", "journal mode") && Exec(db, "BEGIN;", "begin");
  for (int i = 0; ok && i < ACount; ++i) {
    std::string sql;
    ok = ReadFile(ASqlFiles[i], sql) && Exec(db, sql, ASqlFiles[i]);
  }
  ok = ok && Exec(db, "PRAGMA user_version=0; COMMIT;", "commit") && Exec(db, "VACUUM;", "vacuum") &&
       Exec(db, "PRAGMA wal_checkpoint(TRUNCATE);", "checkpoint");
  // Closing the last connection folds the log into the file and removes it.
  if (sqlite3_close(db) != SQLITE_OK) {
    std::fprintf(stderr, "tlMakeTemplate: close failed\n");
    ok = false;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--welcome") {
    if (!ReadFile(argv[2], gWelcomeBody) || !ReadFile(argv[3], gWelcomePacked)) return 1;
    argc -= 3;
    argv += 3;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: tlMakeTemplate [--welcome <body file> <packed body file>] <output file> <sql file>...\n");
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
