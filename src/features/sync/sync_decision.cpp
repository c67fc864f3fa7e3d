/*
 * Turns one outbox event and its server history into the texts and choices of the decision dialog,
 * and maps choices to names and back. The members of SyncDecision work out their answers from its
 * fields at each call and change nothing. explanation() and choices() test the same take-over flag
 * and event type, so a change to one usually needs the other, or the text will describe buttons
 * that are not offered.
 */
#include "features/sync/sync_decision.h"

namespace kav {

namespace {

const QString kAttendanceRestored = QStringLiteral("attendance.restored");
constexpr int kMinReasonLength = 10;

} // namespace

QString syncChoiceName(SyncChoice choice)
{
    switch (choice) {
    case SyncChoice::server:
        return QStringLiteral("server");
    case SyncChoice::recover:
        return QStringLiteral("recover");
    case SyncChoice::local:
        return QStringLiteral("local");
    }
    return {};
}

std::optional<SyncChoice> syncChoiceFromName(const QString &name)
{
    // A new choice must be added to this list as well as to the switch above; otherwise its name
    // finds no match and reads as no choice.
    for (SyncChoice choice : {SyncChoice::server, SyncChoice::recover, SyncChoice::local})
        if (syncChoiceName(choice) == name)
            return choice;
    return std::nullopt;
}

QString indentedJson(const Json &value)
{
    return QString::fromStdString(value.dump(2));
}

QString indentedJson(const QString &jsonText)
{
    // With exceptions off, a parse failure gives a discarded value, which the next test turns into
    // the unchanged text.
    const Json parsed = Json::parse(jsonText.toStdString(), nullptr, false);
    if (parsed.is_discarded())
        return jsonText;
    return indentedJson(parsed);
}

QString SyncDecision::errorText() const
{
    return event.lastError.value_or(QStringLiteral("İşlem henüz gönderilmedi."));
}

QString SyncDecision::localPayloadText() const
{
    return indentedJson(event.payloadJson);
}

std::optional<QString> SyncDecision::serverPayloadText() const
{
    if (history.empty())
        return std::nullopt;
    const Json &newest = history.back();
    // Calling find only on an object lets an entry of another kind take the same path as a missing
    // payload: both show "null".
    const auto payload = newest.is_object() ? newest.find("payload") : newest.end();
    return indentedJson(payload == newest.end() ? Json(nullptr) : *payload);
}

QString SyncDecision::explanation() const
{
    if (offerTakeOver)
        return QStringLiteral(
            "Bu işlem başka bir kullanıcıya ait. Yönetici olarak açık onay verirseniz özgün işlem kimliği ve kullanıcı "
            "bilgisi korunarak gönderilir. Önce bilgileri kontrol edin.");
    if (event.eventType == kAttendanceRestored)
        return QStringLiteral(
            "Bu eski yoklama geri yükleme denemesi yeniden gönderilemez. Sunucu Kaydını Kullan seçeneğiyle bekleyen "
            "işlemi kapatabilirsiniz. İşlem geçmişi korunur; gerekiyorsa ilgili günü Yoklama sayfasından yeniden "
            "işaretleyin.");
    return QStringLiteral("Seçiminiz bu kayda ait size ait bekleyen işlemleri kapsar. Eski işlemler ve çözüm tercihi "
                          "geçmişte saklanır. Silinen bir sunucu kaydı önce geri yüklenmelidir.");
}

std::vector<SyncChoice> SyncDecision::choices() const
{
    std::vector<SyncChoice> offered;
    const bool undelivered = !event.deliveredAt.has_value();
    // An undelivered event with history offers server, then local; with empty history, only local.
    // A take-over offers recover alone, and a delivered event otherwise offers nothing.
    if (!offerTakeOver && undelivered && !history.empty())
        offered.push_back(SyncChoice::server);
    if (offerTakeOver)
        offered.push_back(SyncChoice::recover);
    if (!offerTakeOver && undelivered && event.eventType != kAttendanceRestored)
        offered.push_back(SyncChoice::local);
    return offered;
}

std::optional<QString> acceptedTakeOverReason(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Counted after trimming, so seven letters padded with six blanks are still refused.
    if (trimmed.size() < kMinReasonLength)
        return std::nullopt;
    return trimmed;
}

} // namespace kav
