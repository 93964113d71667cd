/*
 * Builds the errors shown to the user: an error number becomes a German sentence, and the system's
 * own wording travels along as details. Both system_error overloads end in the Error constructor,
 * which joins message and details for what() and also keeps them apart.
 */
#include "error.h"

#include <cerrno>
#include <cstring>

namespace talvik {

namespace {

// Without details the heading is left out too, so what() is then the message alone.
std::string with_details(const std::string& message, const std::string& details) {
    return details.empty() ? message : message + "\n\nTechnische Angaben:\n" + details;
}

// What the system's error means to the user, and what to do.
std::string meaning(int error) {
    switch (error) {
        case ENOSPC:
            return "Der Datenträger ist voll. Geben Sie Speicherplatz frei und versuchen Sie es "
                   "erneut.";
        case EDQUOT:
            return "Ihr Speicherkontingent ist erschöpft. Geben Sie Speicherplatz frei und "
                   "versuchen Sie es erneut.";
        case EROFS:
            return "Der Datenträger ist schreibgeschützt.";
        case EACCES:
        case EPERM:
            return "Talvik fehlt dort die Berechtigung. Prüfen Sie die Rechte des Ordners.";
        case ENOENT:
            return "Der Ordner oder die Datei ist nicht mehr da.";
        case EIO:
            return "Der Datenträger hat einen Fehler gemeldet. Prüfen Sie, ob er richtig "
                   "angeschlossen ist.";
        default:
            return "Das System hat einen Fehler gemeldet.";
    }
}

}  // namespace

Error::Error(const std::string& message, const std::string& details)
    : std::runtime_error(with_details(message, details)), message_(message), details_(details) {}

Error system_error(const std::string& what, int error) {
    return Error(what + " " + meaning(error), std::strerror(error));
}

Error system_error(const std::string& what, const std::error_code& error) {
    // Only in these categories is the number looked up as an errno value; elsewhere the same
    // number can mean something else.
    if (error.category() == std::generic_category() || error.category() == std::system_category())
        return system_error(what, error.value());
    // 0 matches no case in meaning(), which then gives its general sentence.
    return Error(what + " " + meaning(0), error.message());
}

}  // namespace talvik
