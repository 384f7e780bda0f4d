#pragma once
// Serves the embedded pages (":/web/...") on tovrane://app/.
#include <QWebEngineUrlSchemeHandler>

namespace tovrane::shell {

class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace tovrane::shell
