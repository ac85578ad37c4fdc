// The data file as a sequence of CR LF lines, one card per line. Every read and
// write of a data file goes through a CardFile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cardfile/card_record.h"
#include "cardfile/file_system.h"

namespace vantor {

constexpr int maxCards = 1000;

std::string formatCardLine(const CardRecord& card);    // `"J. Doe","Acme",1989,117,"Mint",12.5`
std::string formatEditedLine(const CardRecord& card);  // `"J. Doe","Acme", 1989, 117,"Mint", 12.5`

// Creates the named file empty when missing; an existing file is left unchanged.
void ensureExists(const std::string& name, FileSystem& files = systemFileSystem());

// RAII handle: one file, one mode. closeFile may be called twice; the destructor
// closes (a rewrite that was never closed is abandoned, the old file kept).
class CardFile {
public:
    enum class Mode { Closed, Reading, Appending, Rewriting };

    CardFile() = default;
    CardFile(CardFile&& other) noexcept;
    CardFile& operator=(CardFile&& other) noexcept;
    CardFile(const CardFile&) = delete;
    CardFile& operator=(const CardFile&) = delete;
    ~CardFile();

    static CardFile openForReading(const std::string& name, FileSystem& files = systemFileSystem());
    // Appending writes each card with one write and fsyncs it before returning.
    static CardFile openForAppend(const std::string& name, FileSystem& files = systemFileSystem());
    // Writes a new file beside the old one; closeFile puts it in place atomically.
    static CardFile openForRewrite(const std::string& name, FileSystem& files = systemFileSystem());

    bool isOpen() const { return mode_ != Mode::Closed; }
    Mode mode() const { return mode_; }

    bool atEnd();
    std::string readLine();
    RawCard readRawCard();
    CardRecord readCard();      // readRawCard with the number fields converted

    // Where the last card read lay: the 1-based numbers of the lines (as readLine
    // counts them) on which it began and ended, and whether it began at the start
    // of its line and ended with its line's end. A card "owns" its line when all
    // of that holds and both numbers are the same.
    std::int64_t lastCardFirstLine() const { return cardFirstLine_; }
    std::int64_t lastCardLastLine() const { return cardLastLine_; }
    bool lastCardOwnsLine() const { return cardOwnsLine_; }

    void appendCard(const CardRecord& card);
    void writeLine(std::string_view text);
    void closeFile();

private:
    // Implementation state; the cardfile implementation may reshape it freely.
    FileSystem* files_ = nullptr;
    Mode mode_ = Mode::Closed;
    int fd_ = -1;
    std::string name_;
    std::string tempName_;
    std::string buffer_;
    std::size_t bufferPos_ = 0;
    bool eof_ = false;
    bool sawEndMark_ = false;
    std::int64_t line_ = 1;
    bool atLineStart_ = true;
    std::int64_t cardFirstLine_ = 0, cardLastLine_ = 0;
    bool cardOwnsLine_ = false;
    std::string pending_;

    int peekByte();
    int nextByte();
};

}  // namespace vantor
