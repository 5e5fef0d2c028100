/*
 * Sets up one libcurl easy handle in the constructor and leaves running the transfer to the
 * caller, who works on the handle directly. SetUrl belongs before a transfer: it sets the address
 * and, with it, narrows or widens the redirect protocols the constructor installed.
 */
#include "system/qvHttpClient.h"

#include "base/qvExc.h"
#include "base/qvMls.h"
#include "base/tlAppInfo.h"

#include <mutex>

namespace {

constexpr long kMaxRedirects = 5;

}  // namespace

void TqvHttpClient::InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QString TqvHttpClient::ProgramUserAgent() {
  return QString::fromUtf16(qvMls::BuiltinText(STR_ProductName)).remove(u' ') + u'/' +
         gAppInfo().LongVerStrExe().mid(1);
}

TqvHttpClient::TqvHttpClient(const char* AAccept, long AConnectTimeoutMS, const QString& AUserAgent)
    : FCurl(curl_easy_init()),
      FUserAgent((AUserAgent.isEmpty() ? ProgramUserAgent() : AUserAgent).toUtf8()) {
  qvExc::Verify(FCurl != nullptr, QStringLiteral("curl_easy_init failed"));
  FHeaders = curl_slist_append(nullptr, AAccept);
  curl_easy_setopt(FCurl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(FCurl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(FCurl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(FCurl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(FCurl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(FCurl, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl stores only the pointer to this list, so the list has to outlive the handle's use of
  // it.
  curl_easy_setopt(FCurl, CURLOPT_HTTPHEADER, FHeaders);
  curl_easy_setopt(FCurl, CURLOPT_USERAGENT, FUserAgent.constData());
  curl_easy_setopt(FCurl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(FCurl, CURLOPT_CONNECTTIMEOUT_MS, AConnectTimeoutMS);
  // A status of 400 or above makes the transfer return an error instead of delivering the error
  // page as its body.
  curl_easy_setopt(FCurl, CURLOPT_FAILONERROR, 1L);
}

void TqvHttpClient::SetUrl(CURL* ACurl, const QByteArray& AUrl) {
  curl_easy_setopt(ACurl, CURLOPT_URL, AUrl.constData());
  // A redirect from a verified server to a plain one would hand what comes back to anyone
  // on the way.
  const bool secure = AUrl.trimmed().toLower().startsWith("https:");
  // Set on both branches because the handle is reused: after an https address, a later http one
  // needs the wider list back.
  curl_easy_setopt(ACurl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
}

TqvHttpClient::~TqvHttpClient() {
  // The handle goes first, as it still refers to the header list.
  curl_easy_cleanup(FCurl);
  curl_slist_free_all(FHeaders);
}
