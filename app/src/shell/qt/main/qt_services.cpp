/*
 * Carries requests of the shell out to the desktop: notifications over the session message bus,
 * links and folders through the desktop's own openers, and questions in Qt dialogs. The classes
 * stay private to this code and are handed out through the factory functions at the end. Notifier
 * and opener calls report failure in the returned Status. Dialog calls return before the user has
 * answered and give the choice later to a callback, run by the Qt event loop. Each dialog deletes
 * itself when closed, so no owner is kept for it.
 */
#include "logging/logging.h"
#include "shell/services.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

namespace tovrane::shell {

namespace {

// Only web and mail addresses are handed to the user's browser.
bool open_in_browser(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (scheme != "http" && scheme != "https" && scheme != "mailto") {
    log::warn("tovrane_lib::shell", "Refused to open an address in the browser", {{"scheme", scheme.toStdString()}});
    return false;
  }
  return QDesktopServices::openUrl(url);
}

class DbusNotifier final : public Notifier {
 public:
  explicit DbusNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

  Status notify(std::string_view title, std::string_view body) override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return Status::failure("no session message bus for notifications");
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The D-Bus signature is built from these C++ types, so their order and exact types must match
    // Notify: the 0 must stay unsigned (it replaces no earlier notification) and the -1 signed
    // (the service picks how long to show it).
    call << QString::fromStdString(app_name_) << uint(0) << QString() << QString::fromUtf8(title.data(), title.size())
         << QString::fromUtf8(body.data(), body.size()) << QStringList() << QVariantMap() << int(-1);
    // Fire and forget: the notification service answers with an id nobody needs.
    if (!bus.send(call)) return Status::failure(bus.lastError().message().toStdString());
    // Success means the message was handed to the bus, not that anything was displayed.
    return success();
  }

 private:
  std::string app_name_;
};

class DesktopOpener final : public LinkOpener {
 public:
  Status open_url(std::string_view url) override {
    // Strict parsing rejects a malformed address, such as one with a bare "%", where the default
    // mode would repair it.
    QUrl u(QString::fromUtf8(url.data(), url.size()), QUrl::StrictMode);
    if (!u.isValid()) return Status::failure("not a valid address");
    if (!open_in_browser(u)) return Status::failure("only web and mail addresses can be opened");
    return success();
  }
  Status reveal_item(const std::filesystem::path& item) override {
    // A folder is opened itself; for anything else, a missing path included, its parent is:
    // "/a/b.txt" opens "/a".
    const std::filesystem::path folder = std::filesystem::is_directory(item) ? item : item.parent_path();
    // fromLocalFile keeps "#" and "?" in a name as part of the path.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())))) {
      return Status::failure("no file manager could open " + folder.string());
    }
    return success();
  }
};

class QtDialogs final : public Dialogs {
 public:
  void open(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) override {
    // On the heap because open() returns while the dialog is still up.
    auto* dialog = new QFileDialog(nullptr, QString::fromStdString(options.title));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (options.default_path) dialog->setDirectory(QString::fromStdString(*options.default_path));
    if (options.directory) {
      dialog->setFileMode(QFileDialog::Directory);
      dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
      dialog->setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    QStringList filters;
    for (const auto& f : options.filters) {
      QStringList patterns;
      for (const auto& e : f.extensions) patterns << QStringLiteral("*.") + QString::fromStdString(e);
      // Name "Images" with extensions png and jpg becomes "Images (*.png *.jpg)", the form Qt
      // parses.
      filters << QString::fromStdString(f.name) + QStringLiteral(" (") + patterns.join(' ') + QStringLiteral(")");
    }
    if (!filters.isEmpty()) dialog->setNameFilters(filters);
    // Shared by both handlers so that `done` runs once: an accepted dialog emits filesSelected and
    // then finished, a cancelled one only finished, which reports an empty list.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [done, answered](const QStringList& files) {
      *answered = true;
      std::vector<std::string> out;
      for (const auto& f : files) out.push_back(f.toStdString());
      done(std::move(out));
    });
    QObject::connect(dialog, &QFileDialog::finished, dialog, [done, answered](int) {
      if (!*answered) {
        *answered = true;
        done({});
      }
    });
    dialog->open();
  }

  void message(std::string_view title, std::string_view text) override {
    auto* box = new QMessageBox(QMessageBox::Information, QString::fromUtf8(title.data(), title.size()),
                                QString::fromUtf8(text.data(), text.size()), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  }

  void confirm(std::string_view title, std::string_view text, std::function<void(bool)> done) override {
    auto* box = new QMessageBox(QMessageBox::Question, QString::fromUtf8(title.data(), title.size()),
                                QString::fromUtf8(text.data(), text.size()), QMessageBox::Ok | QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Escape or closing the window counts as a no, since only the Ok button compares equal. The
    // box is still alive here: its deletion on close is deferred to the event loop.
    QObject::connect(box, &QMessageBox::finished, box, [box, done](int) {
      done(box->clickedButton() == box->button(QMessageBox::Ok));
    });
    box->open();
  }
};

}  // namespace

std::shared_ptr<Notifier> make_desktop_notifier(std::string app_name) {
  return std::make_shared<DbusNotifier>(std::move(app_name));
}
std::shared_ptr<LinkOpener> make_desktop_link_opener() { return std::make_shared<DesktopOpener>(); }
std::shared_ptr<Dialogs> make_native_dialogs() { return std::make_shared<QtDialogs>(); }

}  // namespace tovrane::shell
