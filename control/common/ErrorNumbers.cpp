/*
 * Maps each error number to its standard description and throws RuntimeError with it; Description
 * copies ErrorText's view into a string, and Raise uses that when no description is given.
 */
#include "ErrorNumbers.h"

namespace calmora {

std::string_view ErrorText(int number) {
    // Any number without a case gets the generic application-defined text.
    switch (number) {
    case err::InvalidProcedureCall: return "Invalid procedure call or argument";
    case err::Overflow: return "Overflow";
    case err::TypeMismatch: return "Type mismatch";
    case err::FileNotFound: return "File not found";
    case err::ObjectNotSet: return "Object variable not set";
    case err::InvalidUseOfNull: return "Invalid use of Null";
    case err::InvalidPropertyValue: return "Invalid property value";
    case err::MemberNotFound: return "Object doesn't support this property or method";
    case err::WrongArgumentCount: return "Wrong number of arguments or invalid property assignment";
    case err::InvalidPicture: return "Invalid picture";
    case err::NoCurrentRecord: return "No current record.";
    case err::DatabaseFileNotFound: return "Could not find file.";
    case err::NotAValidPassword: return "Not a valid password.";
    case err::DiskOrNetworkError: return "Disk or network error.";
    case err::FileAlreadyInUse: return "Could not use the file; file already in use.";
    case err::CannotOpenFile: return "Cannot open the file.";
    case err::TooFewParameters: return "Too few parameters.";
    case err::InputTableNotFound: return "Cannot find the input table or query.";
    case err::SyntaxError: return "Syntax error in query.";
    case err::ItemNotFound: return "Item not found in this collection.";
    case err::UnrecognizedDatabaseFormat: return "Unrecognized database format.";
    case err::ObjectClosed: return "Object invalid or no longer set.";
    default: return "Application-defined or object-defined error";
    }
}

namespace err {

std::string Description(int number) { return std::string(ErrorText(number)); }

// Always throws; the number is kept with the standard text.
void Raise(int number) { throw RuntimeError(number, Description(number)); }

// The given text replaces the standard description, and the number stays as passed.
void Raise(int number, std::string description) { throw RuntimeError(number, std::move(description)); }

}  // namespace err
}  // namespace calmora
