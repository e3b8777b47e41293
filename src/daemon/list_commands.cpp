/*
 * Carries out the commands that show or edit the saved list. Each edit loads the whole list,
 * changes that copy through saved_list.h and saves it back, and reports success only once the save
 * has worked. Listing joins the saved entries with the results in the status file by fqdn, so it
 * shows what the service last recorded and contacts nobody itself.
 */
#include "daemon/list_commands.h"

#include <ctime>

#include "daemon/console.h"
#include "daemon/saved_list.h"
#include "state/config_file.h"
#include "state/private_file.h"

namespace orvanta {

namespace {

// The format gives 19 characters for a four-digit year, as in 05/03/2024 09:07:02, so 32 bytes
// leave room. strftime returns 0 when the text does not fit, which would give an empty string.
std::string local_time_text(std::int64_t seconds) {
    const std::tm calendar = local_calendar_time(static_cast<std::time_t>(seconds));
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &calendar);
    return std::string(text, length);
}

// Pause is tested first: a paused entry whose token is unreadable shows as paused, without mention
// of the token.
std::string state_word(const SubdomainEntry& entry) {
    if (!entry.enabled()) return "en pausa";
    if (!entry.token_recovered()) return "activo, token ilegible";
    return "activo";
}

// Returns the command's exit status, so callers print their success line only on 0.
int save_or_complain(ServiceState& state, const SubdomainList& list) {
    try {
        state.save(list);
        return 0;
    } catch (const SaveError& error) {
        complain(std::string("No se pudo guardar la configuración: ") + error.what());
        return 1;
    }
}

void complain_not_saved(const std::string& fqdn) {
    complain(fqdn + " no está guardado. orvanta-syncd list muestra los guardados.");
}

}  // namespace

// An entry with a result reads, for example, "casa.example (activo): message (05/03/2024
// 09:07:02)"; one the status file does not name ends in the no-results text.
std::string list_line(const SubdomainEntry& entry, const LastResults& results) {
    std::string line = entry.fqdn() + " (" + state_word(entry) + "): ";
    const auto found = results.find(entry.fqdn());
    if (found == results.end()) return line + "sin resultados todavía";
    return line + found->second.message + " (" + local_time_text(found->second.time) + ")";
}

int list_command(ServiceState& state) {
    // Checked before loading, so that an unusable file ends with its own message and status 1,
    // while an empty list is a normal answer with status 0.
    if (read_config_file(state.where().path).state == ConfigFile::State::Unreadable) {
        complain("no se pudo leer " + path_text(state.where().path) +
                 ": no es una lista válida o no hay permiso para leerla. No se ha tocado; el "
                 "próximo add la aparta con otro nombre.");
        return 1;
    }
    const SubdomainList list = state.load();
    if (list.empty()) {
        say("No hay ningún subdominio guardado en " + path_text(state.dir()) + ".");
        return 0;
    }
    const LastResults results = read_status_file(state.status_path());
    for (const SubdomainEntry& entry : list) say(list_line(entry, results));
    return 0;
}

// Asking for the state an entry already has still saves the list and counts as success; only an
// unknown fqdn or a failed save gives 1.
int set_enabled_command(ServiceState& state, const std::string& fqdn, bool enabled) {
    SubdomainList list = state.load();
    if (!set_enabled(list, fqdn, enabled)) {
        complain_not_saved(fqdn);
        return 1;
    }
    const int status = save_or_complain(state, list);
    if (status == 0) say((enabled ? "Reanudado: " : "En pausa: ") + fqdn);
    return status;
}

int remove_command(ServiceState& state, const std::string& fqdn) {
    SubdomainList list = state.load();
    if (!remove_entry(list, fqdn)) {
        complain_not_saved(fqdn);
        return 1;
    }
    const int status = save_or_complain(state, list);
    if (status == 0) say("Quitado: " + fqdn);
    return status;
}

}  // namespace orvanta
