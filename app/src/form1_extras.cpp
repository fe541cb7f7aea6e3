// The sample files and the help message.

#include "app/main_window.h"
#include "app_core/statement_lines.h"

#include "extras/maker.h"
#include "extras/sample_files.h"

namespace strandel {

// Runs the sample load as one guarded step, labelled by samples_lines::kLoad. LoadSampleFiles
// fills m_sourceList using the platform, the settings and the application title.
void Form1::PushButton8_Click() {
    GuardedProcedure samples = guard(QStringLiteral("Form1.PushButton8_Click"));
    samples.step(samples_lines::kLoad, [&] {
        LoadSampleFiles(m_sourceList, m_platform, m_settings, m_applicationTitle);
    });
}

void Form1::recordSampleFiles() {
    RecordSampleFiles(m_platform, m_settings);
}

void Form1::PushButton22_Click() {
    GuardedProcedure help = guard(QStringLiteral("Form1.PushButton22_Click"));
    // Shows maker::helpText() as a message in a single guarded step.
    help.step(help_lines::kHelp, [&] { say(maker::helpText()); });
}

}  // namespace strandel
