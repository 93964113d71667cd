#include "app/background.h"

#include <QEventLoop>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <exception>
#include <memory>

namespace app {

namespace {

// Closing the dialog or pressing Escape would hide it while the work goes on and leave the
// window open to clicks: both only ask for cancelling instead.
class KeepOpen : public QObject {
public:
    KeepOpen(QProgressDialog* dialog, bool can_cancel) : QObject(dialog), can_cancel_(can_cancel) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool escape = event->type() == QEvent::KeyPress &&
                            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
        if (event->type() != QEvent::Close && !escape) return false;
        if (can_cancel_) emit static_cast<QProgressDialog*>(watched)->canceled();
        event->ignore();
        return true;
    }

private:
    bool can_cancel_;
};

}  // namespace

void run_with_progress(QWidget* parent, const QString& text, bool can_cancel,
                       const std::function<void(TaskProgress&)>& work) {
    QProgressDialog dialog(text, can_cancel ? "Abbrechen" : QString(), 0, 100, parent);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setMinimumDuration(0);
    dialog.installEventFilter(new KeepOpen(&dialog, can_cancel));
    if (!can_cancel) dialog.setCancelButton(nullptr);

    TaskProgress progress;
    QObject::disconnect(&dialog, &QProgressDialog::canceled, &dialog, &QProgressDialog::cancel);
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&] {
        progress.cancel_requested = true;
        dialog.setLabelText("Wird abgebrochen...");
    });

    QEventLoop loop;
    std::exception_ptr failure;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            work(progress);
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);

    // The GUI thread only reads the percentage; it never waits on the worker but at the end.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &dialog,
                     [&] { dialog.setValue(progress.percent.load()); });
    poll.start(100);

    dialog.setValue(0);
    dialog.show();
    worker->start();
    loop.exec();
    worker->wait();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace app
