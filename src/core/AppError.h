#pragma once

#include <QString>

#include <exception>

// The one error type the platform layers throw. Handlers sort on the number,
// so every failure that a user may meet carries a number of the table below.
//
//   6      Overflow                   a stored number outside its type's range
//   13     Type mismatch              a stored setting that cannot be read as its type
//   53     File not found
//   61     Disk full
//   70     Permission denied          a link the program did not make where it would write
//   75     Path/File access error     a file or directory that cannot be opened
//   76     Path not found
//   3027   the database is read-only  a read-only file, or its file system mounted read-only
//   3218   the database is locked     another program held it past the busy timeout
//   3343   Unrecognized database format
//   3044   database error             any other failure of an SQL statement
class AppError final : public std::exception {
public:
    AppError(long number, QString description)
        : m_number(number)
        , m_description(std::move(description)) {}

    long number() const { return m_number; }
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return "AppError"; }

private:
    long m_number;
    QString m_description;
};

namespace ErrorNumber {
inline constexpr long Overflow = 6;
inline constexpr long TypeMismatch = 13;
inline constexpr long FileNotFound = 53;
inline constexpr long DiskFull = 61;
inline constexpr long PermissionDenied = 70;
inline constexpr long PathFileAccess = 75;
inline constexpr long PathNotFound = 76;
inline constexpr long DatabaseReadOnly = 3027;
inline constexpr long DatabaseLocked = 3218;
inline constexpr long DatabaseError = 3044;
inline constexpr long NotADatabase = 3343;

// A write the database refused (a full disk under it is DiskFull).
inline bool refusedByDatabase(long number) {
    return number == DatabaseReadOnly || number == DatabaseLocked || number == DatabaseError;
}
} // namespace ErrorNumber
