#pragma once

// The main window `Form1`: the program's one window and the home of every
// command. It owns the source file list and the results list, wires each
// control to its handler and stays thin: the work itself is done by the core
// libraries (filter/, sources/, output/, extras/) and by the platform services
// injected through `Platform`.

#include "app_core/error_report.h"
#include "filter/filter_run.h"
#include "filter/restart_points.h"
#include "platform/platform.h"
#include "platform/settings_store.h"
#include "results/results_model.h"
#include "sources/source_file_list.h"

#include <QCursor>
#include <QPersistentModelIndex>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QCheckBox;
class QMoveEvent;
class QResizeEvent;
class QGroupBox;
class QLineEdit;
class QMenu;
class QMimeData;
class QPushButton;
class QRadioButton;
class QTreeView;

namespace strandel {

class ContextWindow;
class FocusFrame;
class OriginColumnModel;
class ResultsView;
struct ContextRow;

// The event loop as the window's commands see it: once the window has closed,
// a yield throws ProgramEnding instead of going back to the command.
class EndingEventLoop final : public EventLoop {
public:
    explicit EndingEventLoop(EventLoop& loop) : m_loop(loop) {}

    void yieldIfDue() override {
        throwIfEnding();
        m_loop.yieldIfDue();
        throwIfEnding();
    }
    bool isYieldDue() override { return m_ending || m_loop.isYieldDue(); }

    void end() { m_ending = true; }
    // Throws ProgramEnding once the window has closed.
    void throwIfEnding() const {
        if (m_ending)
            throw ProgramEnding();
    }

private:
    EventLoop& m_loop;
    bool m_ending = false;
};

class Form1 : public QWidget {
    Q_OBJECT

public:
    // The window pointer: the default arrow, the hourglass of a working command,
    // or the custom image (the hand over the command buttons).
    enum class MousePointer { Default = 0, Hourglass = 11, Custom = 99 };

    Form1(Platform& platform, SettingsStore& settings, QWidget* parent = nullptr);
    ~Form1() override;

    // The window's designed client size, in pixels at 96 dots per inch.
    static constexpr QSize kDesignedSize{536, 622};

    // Start-up and end of the program.
    void Form_Load();
    // Shows the window at its designed size, centred on its screen, or fitted
    // to the screen's available area where the designed size does not fit.
    void showPlaced();
    // Tells the user, in one message, of each file that was being rewritten
    // in place when the program was last killed, and where its old content
    // is kept; told once, the copies stay for the user to take.
    void announceInterruptedSaves();
    void Form_Unload();

    // Pointer handlers: the hand over a command button, the arrow over the
    // window, the frame and the lists; none of them replaces the hourglass.
    void PushButton_MouseMove();
    void Form_MouseMove();
    void Frame1_MouseMove();
    void ListView2_MouseMove();

    // Adds paths given from outside the window (the command line) as a drop
    // of the same paths adds them, once the event loop runs: files unchanged,
    // folders walked, in order. `unusable` are the paths given that no path of
    // the program can hold (shown with their undecodable bytes escaped): each
    // is reported first, as a drop reports them. Like every other way into a
    // command, it runs under the window's guard.
    void openPaths(const QStringList& paths, const QStringList& unusable = {});

    // Gestures on the source list.
    bool ListView1_OLEDragOver(const QMimeData* data);
    void ListView1_DblClick();
    void ListView1_KeyDown(int key);
    void ListView1_ItemClick(ListPosition position);
    void ListView1_MouseDown();
    void ListView1_MouseMove(const QPoint& position);
    void ListView1_MouseUp();

    // Operations of the source list that need its view.
    ListPosition Current() const;
    void Select(ListPosition position);
    void EnsureVisible(ListPosition position);
    ListPosition RowAt(const QPoint& position) const;

    // Where a result row came from: its file's path and its line there (from 1).
    struct ResultOrigin {
        QString path;
        quint64 line = 0;
    };
    // The origin of result row `row` (from 0), or none.
    using ResultOrigins = std::function<std::optional<ResultOrigin>(int row)>;
    void setResultOrigins(ResultOrigins origins) { m_resultOrigins = std::move(origins); }
    // Shows result row `row` (from 0) among the lines around it in its file,
    // in the context window: opened for it, or the one open reused.
    void showRowInContext(int row);
    // The context window once it was opened, else null.
    ContextWindow* contextWindow() const { return m_contextWindow; }

    // The results list's context menu (right button, the Menu key, Shift+F10).
    QMenu* resultsMenu() const { return m_resultsMenu; }
    // True while the results list shows each row's file and line.
    bool originsShown() const;

    // State, for the commands and the tests.
    MousePointer mousePointer() const { return m_mousePointer; }
    bool isBusy() const { return m_busy; }
    const QString& applicationTitle() const { return m_applicationTitle; }
    SourceFileList& sourceList() { return m_sourceList; }
    ResultsModel& results() { return m_results; }
    const std::optional<QCursor>& handCursor() const { return m_handCursor; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // Commands, one per button. Only the window's controls reach them, each
    // through the guard (connectCommand), so that none runs unguarded.
    void PushButton1_Click();   // "Add Text File(s)"
    void PushButton2_Click();   // "Start Filtering"
    void PushButton3_Click();   // "Add All Text File(s) In Folder"
    void PushButton4_Click();   // "Save Results As New Text File"
    void PushButton5_Click();   // "Clear List" under the results
    void PushButton6_Click();   // "Clear List" under the source files
    void PushButton8_Click();   // "Load Sample/Example Files"
    void PushButton18_Click();  // "Copy Results To Clipboard"
    void PushButton19_Click();  // "Remove Results Containing X"
    void PushButton20_Click();  // "Remove Results Not Containing X"
    void PushButton22_Click();  // "Help"
    // The results list's context menu.
    void ShowOrigins_Click(bool shown);  // "Show File and Line"
    void CopyWithOrigins_Click();        // "Copy Results with File and Line"
    // A drop on the source list, from its viewport's drop event.
    void ListView1_OLEDragDrop(const QMimeData* data);

    void buildControls();
    // Routes the source list's input and drop events to its gesture handlers.
    bool listView1Event(QEvent* event);
    bool overFrameControl(QEvent* event) const;
    void connectControls();
    QPushButton* addButton(const char* name, const QString& caption, QRect twips);
    // Resizing: the lists take the room the window gains or loses, the results
    // list the most; every other control keeps its designed size and order.
    void layoutControls();
    QSize usableMinimumSize() const;
    void placeOnScreen(QMargins frame);

    // Start-up steps filled by the appearance and sample code.
    void applyAppearance();
    void loadHandPointer();
    void openMakersPage();
    void recordSampleFiles();

    // The one way into a command from the event loop: every signal, queued
    // call and event filter that runs a command goes through these, so that a
    // command cut short by the end of the program (ProgramEnding, thrown by
    // its yield once the window has closed) ends here and never unwinds into
    // the event loop, which would abort the program.
    template <typename Handler>
    static void handleEvent(Handler&& handler) {
        try {
            handler();
        } catch (const ProgramEnding&) {
        }
    }
    template <typename Sender, typename Signal, typename Handler>
    void connectCommand(Sender* sender, Signal signal, Handler handler) {
        connect(sender, signal, this,
                [handler](const auto&... arguments) -> decltype(handler(arguments...), void()) {
                    handleEvent([&] { handler(arguments...); });
                });
    }
    // Runs `command` once the event being handled is done.
    void queueCommand(std::function<void()> command);

    // Shared command helpers.
    GuardedProcedure guard(const QString& shortName);
    MessageAnswer say(const QString& text, MessageButtons buttons = MessageButtons::Ok);
    void setMousePointer(MousePointer pointer);
    FilterRule currentRule() const;
    // The reading and testing part of the filter run, driving its delivery
    // to the results list (statements filter_lines::kRead and kAppendRows);
    // false when it was stopped before its end.
    bool filterSources(GuardedProcedure& run, const FilterRule& rule);
    // Adds dropped paths or paths given on the command line: files unchanged,
    // folders walked (statements drop_lines), in order, after reporting each
    // of the `unusable` paths (those no path of the program can hold).
    void addPaths(const QStringList& paths, const QStringList& unusable);
    // Reports a file or folder not added because no path can hold its name.
    void reportBadName(const QString& path);
    void pruneResults(const QString& shortName, const QString& prompt, bool removeContaining);
    // Result row `row` as the context window shows it, when its origin is known.
    std::optional<ContextRow> contextRow(int row) const;

    // The results list's context menu and its gestures.
    void buildResultsMenu();
    // Routes the results list's context menu requests, the keys that open
    // the menu and Return on a row; true when the event was taken.
    bool listView2Event(QObject* watched, QEvent* event);
    // Opens the menu at `globalPosition`, or under the current row (the top
    // of the list without one) when none is given.
    void openResultsMenu(std::optional<QPoint> globalPosition);
    // Enables the menu's entries that can act now.
    void updateResultsMenu();
    // Shows or hides the column of the rows' files and lines; the list keeps
    // its current row, selection, scrolling and first column's width.
    void showOrigins(bool shown);

    // The injected services, with the event loop seen through m_eventLoop.
    EndingEventLoop m_eventLoop;
    Platform m_platform;
    SettingsStore& m_settings;
    SourceFileList m_sourceList;
    ResultsModel m_results;

    QString m_applicationTitle;
    MousePointer m_mousePointer = MousePointer::Default;
    std::optional<QCursor> m_handCursor;
    bool m_busy = false;

    // State of the drag gesture on the source list.
    bool m_dragActive = false;
    QPersistentModelIndex m_dragItem;

    QTreeView* m_listView1 = nullptr;
    ResultsView* m_listView2 = nullptr;
    QGroupBox* m_frame1 = nullptr;
    QRadioButton* m_option1 = nullptr;
    QRadioButton* m_option2 = nullptr;
    QLineEdit* m_text1 = nullptr;
    QLineEdit* m_text2 = nullptr;
    QCheckBox* m_check6 = nullptr;
    QList<QPushButton*> m_buttons;
    FocusFrame* m_focusFrame = nullptr;
    ResultOrigins m_resultOrigins;
    // The restart points of the compressed files the runs read, for the
    // context window.
    std::shared_ptr<RestartPointStore> m_restartPoints = std::make_shared<RestartPointStore>();
    // The rule of the run whose rows the results list holds.
    FilterRule m_rowsRule;
    ContextWindow* m_contextWindow = nullptr;
    // The results list with the column of the rows' origins, shown in place
    // of m_results while the user asks for that column.
    OriginColumnModel* m_originColumn = nullptr;
    QMenu* m_resultsMenu = nullptr;
    QAction* m_showOrigins = nullptr;
    QAction* m_showInContext = nullptr;
    QAction* m_copyWithOrigins = nullptr;

    // The designed geometry of each control placed on the window itself.
    QList<QPair<QWidget*, QRect>> m_designedPlaces;
    // How far the list columns have been widened with their lists.
    int m_columnsWidened = 0;
    // True until the window's frame is known after it was placed and shown.
    bool m_checkPlacement = false;
};

}  // namespace strandel
