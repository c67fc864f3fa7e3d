#pragma once

#include "core/database/tracked_view.h"

#include <QSet>
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kav::store {

// The normalised phone numbers ("90" and ten digits) of a text of one or more numbers.
QSet<QString> phoneTokens(const std::optional<QString> &phone);

// Calls `found` with each normalised token of a UTF-8 phone text until it
// returns true: the same tokens as phoneTokens() gives for the text (only ASCII
// digits, commas and semicolons count, and no byte of a UTF-8 sequence beyond
// ASCII is one of them), read in place without allocating for numbers of up
// to 32 digits.
template <typename F> bool anyPhoneTokenUtf8(std::string_view text, F &&found)
{
    constexpr size_t kInline = 32;
    char inlineDigits[kInline + 2];
    std::string longDigits;
    size_t count = 0;
    auto flush = [&] {
        std::string_view digits =
            longDigits.empty() ? std::string_view(inlineDigits + 2, count) : std::string_view(longDigits);
        if (longDigits.empty()) {
            // The two slots in front take the country code: "9" before a
            // leading 0, "90" before ten digits.
            if (count == 11 && inlineDigits[2] == '0') {
                inlineDigits[1] = '9';
                digits = std::string_view(inlineDigits + 1, 12);
            } else if (count == 10) {
                inlineDigits[0] = '9';
                inlineDigits[1] = '0';
                digits = std::string_view(inlineDigits, 12);
            }
        }
        const bool hit = !digits.empty() && found(digits);
        count = 0;
        longDigits.clear();
        return hit;
    };
    for (const char ch : text) {
        if (ch == ',' || ch == ';') {
            if (flush())
                return true;
        } else if (ch >= '0' && ch <= '9') {
            if (count < kInline && longDigits.empty()) {
                inlineDigits[2 + count++] = ch;
            } else {
                if (longDigits.empty())
                    longDigits.assign(inlineDigits + 2, count);
                longDigits += ch;
            }
        }
    }
    return flush();
}

// The national ids and normalised phone numbers of the live, active students,
// by branch, kept by the update hook: the duplicate checks of registration and
// of student saves look a key up instead of scanning the branch (the schema
// has no index on either column, and gets none). Keys are UTF-8 bytes read in
// place: the build reads every student once, so it stays clear of QString.
class StudentKeys : public db::TrackedView {
public:
    StudentKeys();

    // Rowid of the oldest live, active student of the branch with this national
    // id, the student `exceptId` left out.
    std::optional<qint64> firstWithTc(const QString &branchId, const QString &tc,
                                      const QString &exceptId = QString()) const;
    // Likewise for a student sharing at least one of the phone tokens.
    std::optional<qint64> firstWithPhone(const QString &branchId, const QSet<QString> &tokens,
                                         const QString &exceptId = QString()) const;

protected:
    void rebuild(db::Connection &c) override;
    void reread(db::Connection &c, size_t table, const std::vector<qint64> &rowids) override;

private:
    // The rowids of the students holding one key, oldest first; nearly every
    // key has one holder, kept without an allocation of its own.
    struct Holders {
        qint64 oldest = 0;
        std::vector<qint64> later; // ascending
        void add(qint64 rowid);
        // True when no holder is left.
        bool remove(qint64 rowid);
    };
    // Keys are the branch's number (a varint) and the value, which keeps a
    // national id or a phone token of a branch among the first hundred or so
    // within std::string's inline buffer.
    // Open addressing with linear probing: the build inserts every key of
    // the branch, and a node per key (std::unordered_map) costs an
    // allocation and a cache miss or two on each.
    class KeyMap {
    public:
        void clear();
        // Room for `count` keys without growing.
        void reserve(size_t count);
        const Holders *find(std::string_view key) const;
        Holders *find(std::string_view key) { return const_cast<Holders *>(std::as_const(*this).find(key)); }
        // The holders of the key, added empty (`added`) when it had none.
        Holders &insert(std::string_view key, bool &added);
        void erase(std::string_view key);

    private:
        struct Slot {
            size_t hash = 0;
            bool used = false;
            std::string key;
            Holders holders;
        };
        size_t home(size_t hash) const;
        // The slot holding the key, else the free slot where it would go.
        size_t probe(std::string_view key, size_t hash) const;
        void rehash(size_t capacity);
        std::vector<Slot> m_slots;
        size_t m_size = 0;
    };
    struct Row {
        std::string id;
        quint32 branch = 0;
        std::optional<std::string> tcKey;
        std::string phone; // the stored text, tokenised again when the row leaves
    };
    void readRow(const db::Statement &stmt, qint64 rowid, int first);
    void remove(qint64 rowid);
    std::optional<qint64> first(const KeyMap &keys, std::string_view key, const QString &exceptId) const;
    std::optional<std::string> branchPrefix(const QString &branchId) const;

    std::unordered_map<qint64, Row> m_rows;
    KeyMap m_tcs;
    KeyMap m_phones;
    std::unordered_map<std::string, quint32> m_branches;
    // The branch of the row read last, by its stored bytes.
    std::string m_lastBranchId;
    quint32 m_lastBranch = 0;
    bool m_hasLastBranch = false;
};

} // namespace kav::store
