#pragma once

// The recorder window in-process: offscreen, on a JACK fixture device, uploading to the local
// HTTPS service, with modal dialogs answered by a script as a user would.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "app/meeting/meeting.h"
#include "app/ui/credentials_dialog.h"
#include "app/ui/dialogs.h"
#include "app/ui/startup.h"
#include "app/ui/talvik.h"
#include "https_service.h"
#include "meeting_ticks.h"
#include "support.h"

namespace test {

// What a modal dialog showed when the script answered it.
struct Seen {
    QString kind;                      // "credentials" or "message"
    QString title, text, informative;  // a credentials dialog's text: why it asks again
    QString email;                     // a credentials dialog's address, as it opened
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QWidget* parent = nullptr;  // the dialog's
};

// Answers modal dialogs one after the other, in the order they open. A dialog that comes when no
// answer is left fails the test and is closed, so that nothing waits for ever.
class ModalScript {
public:
    using Answer = std::function<void(QWidget*)>;

    ModalScript() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    void then(Answer answer) { answers_.push_back(std::move(answer)); }
    // Presses "Abbrechen" on the progress dialog with this text once it shows.
    void cancel_progress(const QString& text) { cancel_progress_ = text; }
    std::vector<Seen> seen;
    // Progress dialogs are left alone; these are their texts and the percentages shown, in turn.
    std::vector<std::pair<QString, std::vector<int>>> progress;
    bool done() const { return answers_.empty(); }
    // The progress dialog was still there after its "Abbrechen" was clicked.
    bool stayed_after_cancel = false;

    static Answer credentials(const QString& email, const QString& password) {
        return [=](QWidget* w) {
            auto* dialog = expect_credentials(w);
            if (dialog == nullptr) return;
            dialog->email_input->setText(email);
            dialog->password_input->setText(password);
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        };
    }
    static Answer cancel() {
        return [](QWidget* w) {
            auto* dialog = expect_credentials(w);
            if (dialog == nullptr) return;
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        };
    }
    // Closes the dialog as a window manager's close button would.
    static Answer close() {
        return [](QWidget* w) { w->close(); };
    }
    static Answer press(const QString& button_text, std::function<void()> before = {}) {
        return [=](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box == nullptr) {
                ADD_FAILURE() << "expected a message box";
                w->close();
                return;
            }
            if (before) before();
            for (QAbstractButton* button : box->buttons()) {
                if (button->text().remove('&') == button_text) {
                    button->click();
                    return;
                }
            }
            ADD_FAILURE() << "no button " << button_text.toStdString();
            box->reject();
        };
    }

private:
    // Closes anything else, so that a wrong dialog fails the test instead of hanging it.
    static app::CredentialsDialog* expect_credentials(QWidget* w) {
        auto* dialog = qobject_cast<app::CredentialsDialog*>(w);
        if (dialog == nullptr) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ADD_FAILURE() << "expected the credentials dialog, got "
                          << (box ? box->text() + " " + box->informativeText() : w->windowTitle())
                                 .toStdString();
            w->close();
        }
        return dialog;
    }

    void poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* bar = qobject_cast<QProgressDialog*>(modal)) {
            if (modal != last_progress_) progress.push_back({bar->labelText(), {}});
            last_progress_ = modal;
            progress.back().second.push_back(bar->value());
            if (bar->labelText() == cancel_progress_) {
                cancel_progress_.clear();
                for (QPushButton* button : bar->findChildren<QPushButton*>()) {
                    if (button->text() == "Abbrechen") button->click();
                }
                // The work cannot have ended inside the click: only the dialog itself could
                // have hidden it.
                stayed_after_cancel = bar->isVisible();
            }
            return;
        }
        if (modal == nullptr || modal == last_ || !modal->isVisible()) return;
        last_ = modal;
        Seen s;
        s.parent = modal->parentWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            s.kind = "message";
            s.title = box->windowTitle();
            s.text = box->text();
            s.informative = box->informativeText();
            s.icon = box->icon();
            for (QAbstractButton* b : box->buttons()) s.buttons << b->text().remove('&');
        } else {
            s.kind = "credentials";
            s.title = modal->windowTitle();
            if (auto* dialog = qobject_cast<app::CredentialsDialog*>(modal)) {
                s.text =
                    dialog->refusal_label->isHidden() ? QString() : dialog->refusal_label->text();
                s.email = dialog->email_input->text();
            }
        }
        seen.push_back(s);
        if (answers_.empty()) {
            // Left open, it would hold the test until ctest's timeout.
            ADD_FAILURE() << "a dialog no answer was left for: " << s.title.toStdString() << " "
                          << s.text.toStdString() << " " << s.informative.toStdString();
            QTimer::singleShot(0, modal, [modal] { modal->close(); });
            return;
        }
        Answer answer = std::move(answers_.front());
        answers_.pop_front();
        // Answered from the event loop, like a click, not from inside this poll.
        QTimer::singleShot(0, modal, [answer, modal] { answer(modal); });
    }

    QTimer timer_;
    std::deque<Answer> answers_;
    QPointer<QWidget> last_;
    QPointer<QWidget> last_progress_;
    QString cancel_progress_;
};

// The meeting over an engine and its window, as start-up makes them; a ModalScript answers the
// dialogs.
struct Program {
    explicit Program(Engine& engine, app::UploadTarget target = {})
        : meeting(engine.recorder, engine.pending, engine.device, engine.folder, dialogs,
                  std::move(target)),
          window(meeting) {
        record::create_file_path("output.mp3");
        dialogs.set_parent(&window);
        window.show();
    }
    app::Dialogs dialogs;
    app::Meeting meeting;
    app::Talvik window;
};

class AppFixture : public ::testing::Test {
protected:
    // Each part of a recording, and its countdown, `part_seconds` long.
    explicit AppFixture(int part_seconds = record::Recorder::default_part_seconds)
        : engine(record::initialize_device("Talvik Input"), part_seconds) {}

    static void SetUpTestSuite() {
        JackSuite::set_up(
            {{"Talvik Input", {"440:0.3", "1000:0.3"}}, {"Speaker Sink", {"--sink", "2"}}});
    }
    static void TearDownTestSuite() { JackSuite::tear_down(); }
    void SetUp() override { make_program(); }
    // The meeting and its window anew, for engine.device, say, or another way to the service.
    void make_program(std::optional<app::UploadTarget> target = {}) {
        program_.reset();
        program_ = std::make_unique<Program>(engine, target ? *target : service_.target());
        meeting_ = &program_->meeting;
        window_ = &program_->window;
    }
    void TearDown() override { EXPECT_TRUE(engine.end_capture()); }

    void expect_idle() {
        EXPECT_FALSE(window_->is_recording());
        EXPECT_FALSE(test::countdown_ticks(*meeting_).isActive());
        EXPECT_TRUE(window_->start_button->isEnabled());
        EXPECT_FALSE(window_->stop_button->isEnabled());
    }
    // Records until the device has delivered `seconds` of audio, then presses "Aufnahme beenden";
    // returns once the flow has ended.
    void record_and_finish(double seconds = 0.8) {
        QTest::mouseClick(window_->start_button, Qt::LeftButton);
        ASSERT_TRUE(engine.wait_for_captured_seconds(seconds)) << "the device delivered too little";
        QTest::mouseClick(window_->stop_button, Qt::LeftButton);
    }

    TempHome home_;
    HttpsService service_;
    Engine engine;
    std::unique_ptr<Program> program_;
    app::Meeting* meeting_ = nullptr;
    app::Talvik* window_ = nullptr;
};

}  // namespace test
