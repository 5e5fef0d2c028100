// TqvHttpClient: one libcurl easy handle set up as the program's HTTP client, for a worker
// thread that fetches from the maker's servers. It fetches over http and https only (also
// after a redirect, at most five, and never from https down to http: SetUrl), verifies
// TLS, sends the given Accept header and the
// program's own name and version as its User-Agent, never raises signals, bounds the wait
// for a connection and takes HTTP error statuses for failures. The caller adds what its
// transfer needs (address, body sink, progress callback, bounds) through Handle().
//
// A client belongs to one thread. InitCurl runs once on the main thread before the first
// worker uses libcurl.
#pragma once

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

class TqvHttpClient {
 public:
  /// AAccept is the whole header line ("Accept: ..."); AUserAgent empty: ProgramUserAgent().
  TqvHttpClient(const char* AAccept, long AConnectTimeoutMS, const QString& AUserAgent = {});
  ~TqvHttpClient();
  TqvHttpClient(const TqvHttpClient&) = delete;
  TqvHttpClient& operator=(const TqvHttpClient&) = delete;

  CURL* Handle() const { return FCurl; }
  /// Sets the address of the next transfer of ACurl; a redirect may follow from an http
  /// address to http or https, from an https address only to https.
  static void SetUrl(CURL* ACurl, const QByteArray& AUrl);

  /// libcurl's process-wide set-up, once (main thread).
  static void InitCurl();
  /// The program's name and version as one product token ("ZorvikTessaloon/10.22...").
  static QString ProgramUserAgent();

 private:
  CURL* FCurl = nullptr;
  curl_slist* FHeaders = nullptr;
  QByteArray FUserAgent;  // libcurl keeps a copy; held for the handle's life all the same
};
