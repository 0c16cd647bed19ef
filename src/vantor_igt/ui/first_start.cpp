#include "vantor_igt/ui/first_start.h"

#include "vantor_igt/timer/link_settings.h"

#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace vantor {

TimerSetup timer_setup(const Settings& settings) {
    TimerSetup setup;
    setup.live_split = settings.get(LIVESPLIT_ENABLED);
    setup.live_split_one = settings.get(LIVESPLIT_ONE_ENABLED);
    setup.live_split_one_port = settings.get(LIVESPLIT_ONE_PORT);
    return setup;
}

QString live_split_one_address(int port) { return QString("ws://127.0.0.1:%1").arg(port); }

QString timer_hint_text(const TimerSetup& setup, bool connected) {
    if (connected) return {};
    // LiveSplit 1.7 and later keep their pipe open whenever they run; the TCP server must be
    // started by hand at every launch.
    QString live_split = setup.live_split_pipe ? "Start LiveSplit" : "Start LiveSplit's TCP server";
    const QString address = live_split_one_address(setup.live_split_one_port);
    if (setup.live_split && setup.live_split_one) return live_split + ", or paste " + address + " into LiveSplit One";
    if (setup.live_split) return live_split;
    if (setup.live_split_one) return "Paste " + address + " into LiveSplit One";
    return "No timer link is on: switch one on in Settings";
}

QString window_hint_text(WindowState state) {
    if (state != WindowState::not_found) return {};
    return QString("Looking for a window titled \"%1\"").arg(QString::fromStdString(GAME_WINDOW_TITLE));
}

namespace {

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel* paragraph(const QString& text, QWidget* parent, const QString& name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString live_split_steps(const TimerSetup& setup) {
    QString steps;
    if (!setup.live_split) {
        steps +=
            "The LiveSplit link is off: switch it on in Settings (or enabled = 1 under [livesplit] in "
            "vantor.ini, then start Vantor again).\n";
    }
    const QString server =
        "right-click LiveSplit → Control → Start TCP Server (LiveSplit 1.8.29 or later; older versions: "
        "Start Server). Needed at every launch, unless LiveSplit is set to start it (1.8.34 or later).";
    if (setup.live_split_pipe) {
        steps +=
            "Start LiveSplit 1.7 or later: nothing more is needed, Vantor connects through its pipe. Or use "
            "its TCP server: " +
            server;
    } else {
        steps += "Start LiveSplit, then " + server;
    }
    steps += "\nCompare against Game Time: right-click → Compare Against → Game Time.";
    return steps;
}

}  // namespace

QDialog* open_how_to_connect(QWidget& parent, const TimerSetup& setup) {
    auto* dialog = new QDialog(&parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle("How to connect");
    auto* layout = new QVBoxLayout(dialog);

    layout->addWidget(heading("LiveSplit", dialog));
    layout->addWidget(paragraph(live_split_steps(setup), dialog, "live split steps"));

    layout->addSpacing(8);
    layout->addWidget(heading("LiveSplit One", dialog));
    if (!setup.live_split_one) {
        layout->addWidget(
            paragraph("LiveSplit One is off: switch it on in Settings (or enabled = 1 under "
                      "[livesplit_one] in vantor.ini, then start Vantor again).",
                      dialog, "live split one off"));
    }
    layout->addWidget(paragraph("In LiveSplit One: menu → Settings → Server Connection → Connect, and paste:", dialog,
                                "live split one steps"));
    auto* row = new QHBoxLayout;
    auto* address = new QLineEdit(live_split_one_address(setup.live_split_one_port), dialog);
    address->setObjectName("address");
    address->setReadOnly(true);
    row->addWidget(address);
    auto* copy = new QPushButton("Copy", dialog);
    QObject::connect(copy, &QPushButton::clicked, dialog,
                     [address] { QGuiApplication::clipboard()->setText(address->text()); });
    row->addWidget(copy);
    layout->addLayout(row);
    layout->addWidget(
        paragraph("Older versions: menu → Connect to Server.\nCompare against Game Time: menu → "
                  "Compare Against → Game Time.",
                  dialog, "live split one more"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // Wide enough that each step reads as a few lines, not a column of words.
    dialog->setMinimumWidth(440);
    // Not modal: the status window goes on while the runner follows the steps.
    dialog->show();
    return dialog;
}

}  // namespace vantor
