// The one error type that crosses the control's layers and reaches a host: a runtime error number
// (the database engine's, the conversion rules', the media interface's) and its description.
#pragma once

#include <calmora/Export.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace calmora {

// The numbers a host can find in RuntimeError::number(), with their standard texts (ErrorText). The
// description an error carries may add detail to the standard text, such as the file concerned.
// Spelt calmora::err::NoCurrentRecord and so on; the type is declared in a namespace of its own, so
// that a call with a number as argument finds no function by argument-dependent lookup.
namespace error_numbers {
enum ErrorNumber : int {
    // Forms runtime and value conversions
    InvalidProcedureCall = 5,         // "Invalid procedure call or argument"
    Overflow = 6,                     // "Overflow": a number too large for its 16- or 32-bit field
    TypeMismatch = 13,                // "Type mismatch": a text that is not a number
    FileNotFound = 53,                // "File not found": a picture file
    ObjectNotSet = 91,                // "Object variable not set": no catalogue or recordset open
    InvalidUseOfNull = 94,            // "Invalid use of Null": a Null catalogue field read as a number
    InvalidPropertyValue = 380,       // "Invalid property value": a timer interval outside 0..65535
    MemberNotFound = 438,             // "Object doesn't support this property or method": Invoke
    WrongArgumentCount = 450,         // "Wrong number of arguments or invalid property assignment"
    InvalidPicture = 481,             // "Invalid picture": a file that is not a picture

    // Database engine (the asana catalogue)
    NoCurrentRecord = 3021,           // "No current record.": no such asana, or past the last row
    DatabaseFileNotFound = 3024,      // "Could not find file.": no video/REZozi.mdb
    NotAValidPassword = 3031,         // "Not a valid password."
    DiskOrNetworkError = 3043,        // "Disk or network error.": reading the catalogue failed
    FileAlreadyInUse = 3045,          // "Could not use the file; file already in use."
    CannotOpenFile = 3051,            // "Cannot open the file."
    TooFewParameters = 3061,          // "Too few parameters.": a query names a missing field
    InputTableNotFound = 3078,        // "Cannot find the input table or query."
    SyntaxError = 3131,               // "Syntax error in query."
    ItemNotFound = 3265,              // "Item not found in this collection.": no such field
    UnrecognizedDatabaseFormat = 3343,  // "Unrecognized database format.": not a catalogue, damaged
    ObjectClosed = 3420,              // "Object invalid or no longer set.": a closed recordset
};
}  // namespace error_numbers

namespace err {
using error_numbers::ErrorNumber;
using enum error_numbers::ErrorNumber;
}  // namespace err

// The standard text of an error number; "Application-defined or object-defined error" for numbers
// not listed above.
CALMORA_API std::string_view ErrorText(int number);

class CALMORA_API RuntimeError : public std::runtime_error {
public:
    RuntimeError(int number, std::string description)
        : std::runtime_error(description), number_(number), description_(std::move(description)) {}
    int number() const noexcept { return number_; }
    const std::string& description() const noexcept { return description_; }

private:
    int number_;
    std::string description_;
};

}  // namespace calmora
