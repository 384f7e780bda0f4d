/*
 * Answers page requests for embedded files: it turns away addresses it does not serve, lets the
 * resolver pick a file under the root, then replies with that file or a small "Not found" page.
 */
#include "shell/qt/page_host/asset_scheme.h"

#include "logging/logging.h"
#include "shell/asset_paths.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QWebEngineUrlRequestJob>

namespace tovrane::shell {

namespace {
constexpr const char* kRoot = ":/web/";
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  // A port of -1 means the address names none, so even an explicit port is denied.
  if (job->requestMethod() != "GET" || url.host() != QString::fromUtf8(kHost.data(), kHost.size()) ||
      url.port() != -1 || !url.userInfo().isEmpty()) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const std::string path = url.path(QUrl::FullyDecoded).toStdString();
  auto match = resolve_asset(path, [](const std::string& rel) {
    QFile f(QString(kRoot) + QString::fromStdString(rel));
    // Resource directories exist too, so they are ruled out here.
    return f.exists() && !QFileInfo(f).isDir();
  });
  if (!match) {
    log::debug("tovrane_lib::shell", "No page for address", {{"path", path}});
    auto* body = new QBuffer(job);
    body->setData("<!doctype html><title>Not found</title><p>Not found</p>");
    job->reply("text/html", body);
    return;
  }
  // Reading goes on after this method returns; as the job's child, the file lives until the job
  // goes.
  auto* file = new QFile(QString(kRoot) + QString::fromStdString(match->path), job);
  if (!file->open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  job->reply(QByteArray::fromStdString(mime_type_for(match->path)), file);
}

}  // namespace tovrane::shell
