// SPDX-License-Identifier: Apache-2.0
// The SKARNEL_SIM keys as the manual page skarnel_sim(3) lists them: every key of the card's
// table with the value it takes, none other, and the keys only a starting card takes.
#include "config.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

// The section ENVIRONMENT of skarnel_sim(3), line by line.
QStringList environmentSection()
{
    QFile file(QStringLiteral(SKARNEL_SIM_MANUAL_PAGE));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype start = text.indexOf(QStringLiteral("\n.SH ENVIRONMENT"));
    const qsizetype end = text.indexOf(QStringLiteral("\n.SH "), start + 1);
    return start < 0 ? QStringList() : text.mid(start, end - start).split('\n');
}

// A line of troff as it reads: the arguments of a font macro (.B, .BI, .RB, ...) run together,
// font changes dropped, the escapes of the page as the characters they stand for.
QString rendered(const QString &line)
{
    QString text = line;
    if (text.startsWith('.')) {
        text = text.section(' ', 1);
        QString joined;
        static const QRegularExpression argument(QStringLiteral("\"([^\"]*)\"|(\\S+)"));
        for (const QRegularExpressionMatch &match : argument.globalMatch(text))
            joined += match.captured(1) + match.captured(2);
        text = joined;
    }
    static const QRegularExpression fontChange(QStringLiteral("\\\\f[RPBI]"));
    text.remove(fontChange);
    text.replace(QStringLiteral("\\(+-"), QStringLiteral("\u00B1"));
    text.replace(QStringLiteral("\\(en"), QStringLiteral("-"));
    text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    return text;
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void manualPageListsEveryKeyWithItsValue();
    void manualPageNamesTheKeysOfAStartingCard();
};

void TestSettings::manualPageListsEveryKeyWithItsValue()
{
    // Each setting is a tagged paragraph whose tag is "key=VALUE", or two of them side by side.
    const QStringList lines = environmentSection();
    QVERIFY(!lines.isEmpty());
    QMap<QString, QString> documented;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != QStringLiteral(".TP"))
            continue;
        for (const QString &setting : rendered(lines[i + 1]).split(' ', Qt::SkipEmptyParts)) {
            const qsizetype equals = setting.indexOf('=');
            QVERIFY2(equals > 0, qPrintable(lines[i + 1]));
            QVERIFY2(!documented.contains(setting.left(equals)), qPrintable(setting));
            documented.insert(setting.left(equals), setting.mid(equals + 1));
        }
    }
    QMap<QString, QString> keys;
    for (const sksim::SettingKey &row : sksim::settingKeys())
        keys.insert(QString::fromUtf8(row.key), QString::fromStdString(sksim::valueSyntax(row)));
    QCOMPARE(documented, keys);
}

void TestSettings::manualPageNamesTheKeysOfAStartingCard()
{
    // "... takes the same settings on a running card, except card, channels and record."
    const QStringList lines = environmentSection();
    QString prose;
    for (const QString &line : lines)
        prose += rendered(line) + ' ';
    static const QRegularExpression exception(
        QStringLiteral("on a running card, except ([^.]*)\\."));
    const QRegularExpressionMatch match = exception.match(prose);
    QVERIFY2(match.hasMatch(), qPrintable(prose));
    QSet<QString> named;
    static const QRegularExpression separator(QStringLiteral(",\\s*|\\s+and\\s+"));
    for (const QString &key : match.captured(1).split(separator, Qt::SkipEmptyParts))
        named.insert(key.trimmed());
    QSet<QString> startOnly;
    for (const sksim::SettingKey &row : sksim::settingKeys())
        if (!row.live)
            startOnly.insert(QString::fromUtf8(row.key));
    QCOMPARE(named, startOnly);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
