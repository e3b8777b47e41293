// Looks into the test's keyring with secret-tool, independently of the vault under test.
#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <optional>
#include <string>

namespace orvanta::testing {

struct ToolRun {
    int exit_code = -1;
    QByteArray output;  // standard output
    QByteArray errors;  // standard error, where "search" prints the attributes
};

inline ToolRun run_secret_tool(const QStringList& arguments) {
    QProcess tool;
    tool.start("secret-tool", arguments);
    tool.closeWriteChannel();
    ToolRun run;
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit) {
        return run;
    }
    run.exit_code = tool.exitCode();
    run.output = tool.readAllStandardOutput();
    run.errors = tool.readAllStandardError();
    return run;
}

// The secret stored under these attributes, or nullopt when there is none.
inline std::optional<std::string> keyring_secret(const std::string& scope, const std::string& id) {
    const ToolRun run = run_secret_tool(
        {"lookup", "scope", QString::fromStdString(scope), "id", QString::fromStdString(id)});
    if (run.exit_code != 0) {
        return std::nullopt;
    }
    return run.output.toStdString();
}

// One field ("label", "attribute.id", …) of every item of a scope, sorted.
inline QStringList keyring_field(const std::string& scope, const QString& field) {
    const ToolRun run =
        run_secret_tool({"search", "--all", "scope", QString::fromStdString(scope)});
    const QRegularExpression line("^" + QRegularExpression::escape(field) + " = (.*)$",
                                  QRegularExpression::MultilineOption);
    QStringList values;
    auto matches = line.globalMatch(QString::fromUtf8(run.output + '\n' + run.errors));
    while (matches.hasNext()) {
        values << matches.next().captured(1);
    }
    values.sort();
    return values;
}

inline QStringList keyring_ids(const std::string& scope) {
    return keyring_field(scope, "attribute.id");
}

}  // namespace orvanta::testing
