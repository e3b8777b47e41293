// The Windows service: StartServiceCtrlDispatcher on the main thread, ServiceMain running the
// whole service (its own QCoreApplication and event loop) on the thread the dispatcher gives it,
// the control handler on the dispatcher's thread posting the runner's named request_stop.
// clang-format off
#include <windows.h>
// clang-format on

#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <cstdio>

#include "base/win_text.h"
#include "daemon/console.h"
#include "daemon/service_host.h"
#include "daemon/state_dir.h"

namespace orvanta {

namespace {

constexpr const wchar_t* SERVICE_NAME = L"OrvantaSync";
constexpr const wchar_t* DISPLAY_NAME = L"Orvanta sync";
constexpr const wchar_t* SERVICE_ACCOUNT = L"NT AUTHORITY\\LocalService";
// What the service manager is told to wait for a stop; the runner needs far less.
constexpr DWORD STOP_WAIT_HINT_MS = 2000;

// ServiceMain and the control handler get no context from the dispatcher but what is registered
// here, so the running service is reached through this one object of the process.
struct RunningService {
    const ServiceBody* body = nullptr;
    SERVICE_STATUS_HANDLE handle = nullptr;
    std::atomic<QObject*> target{nullptr};
    int exit_status = 0;
};
RunningService running_service;

void report(DWORD state, DWORD exit_code = NO_ERROR) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = exit_code;
    status.dwWaitHint = state == SERVICE_STOP_PENDING ? STOP_WAIT_HINT_MS : 0;
    SetServiceStatus(running_service.handle, &status);
}

DWORD WINAPI on_control(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_INTERROGATE) return NO_ERROR;
    if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN) {
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    report(SERVICE_STOP_PENDING);
    if (QObject* target = running_service.target.load()) {
        QMetaObject::invokeMethod(target, "request_stop", Qt::QueuedConnection);
    }
    return NO_ERROR;
}

// The Event Log of Application, source OrvantaSync. Without a registered message file the
// viewer shows the line after a note that the description is missing; the line itself is there.
LogLine event_log() {
    HANDLE source = RegisterEventSourceW(nullptr, SERVICE_NAME);
    return [source](const std::string& line) {
        const std::wstring wide = win::to_wide(line);
        const wchar_t* strings[] = {wide.c_str()};
        if (source != nullptr) {
            ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
        }
    };
}

LogLine console_log() {
    return [](const std::string& line) {
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    };
}

void WINAPI service_main(DWORD, LPWSTR*) {
    running_service.handle = RegisterServiceCtrlHandlerExW(SERVICE_NAME, on_control, nullptr);
    if (running_service.handle == nullptr) return;
    report(SERVICE_START_PENDING);
    const ReadyCall ready = [](QObject* target) {
        running_service.target.store(target);
        report(SERVICE_RUNNING);
    };
    running_service.exit_status = (*running_service.body)(event_log(), ready);
    running_service.target.store(nullptr);
    report(SERVICE_STOPPED,
           running_service.exit_status == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR);
}

std::wstring own_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The service manager, or nullptr after saying why (elevation, above all).
SC_HANDLE open_manager(DWORD access) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, access);
    if (manager != nullptr) return manager;
    if (GetLastError() == ERROR_ACCESS_DENIED) {
        complain(
            "hace falta ser administrador: abre un símbolo del sistema con «Ejecutar como "
            "administrador» y vuelve a intentarlo.");
    } else {
        complain("no se pudo abrir el administrador de servicios (error " +
                 std::to_string(GetLastError()) + ").");
    }
    return nullptr;
}

void describe(SC_HANDLE service) {
    std::wstring text = win::to_wide(
        "Mantiene al día los subdominios de Orvanta de este equipo desde el arranque.");
    SERVICE_DESCRIPTIONW description{text.data()};
    ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description);
}

}  // namespace

int host_service(const ServiceBody& body) {
    running_service.body = &body;
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(SERVICE_NAME), service_main},
                                    {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherW(table)) return running_service.exit_status;
    if (GetLastError() != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
        complain("no se pudo hablar con el administrador de servicios (error " +
                 std::to_string(GetLastError()) + ").");
        return 1;
    }
    // Started from a console, not by the service manager: in the foreground, as on Linux.
    return body(console_log(), [](QObject*) {});
}

int install_service() {
    SC_HANDLE manager = open_manager(SC_MANAGER_CREATE_SERVICE);
    if (manager == nullptr) return 1;
    try {
        // Made by the administrator now: the service's account may not create it with its list.
        prepare_state_dir(default_state_dir());
    } catch (const std::exception& error) {
        complain(error.what());
        CloseServiceHandle(manager);
        return 1;
    }
    // Quoted: a path with spaces must never be read as a shorter program and its arguments.
    const std::wstring command = L"\"" + own_path() + L"\" run";
    SC_HANDLE service =
        CreateServiceW(manager, SERVICE_NAME, DISPLAY_NAME, SERVICE_CHANGE_CONFIG,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                       command.c_str(), nullptr, nullptr, nullptr, SERVICE_ACCOUNT, L"");
    const DWORD error = GetLastError();
    CloseServiceHandle(manager);
    if (service == nullptr && error == ERROR_SERVICE_EXISTS) {
        say("El servicio OrvantaSync ya estaba registrado.");
        return 0;
    }
    if (service == nullptr) {
        complain(error == ERROR_ACCESS_DENIED
                     ? "hace falta ser administrador para registrar el servicio."
                     : "no se pudo registrar el servicio (error " + std::to_string(error) + ").");
        return 1;
    }
    describe(service);
    CloseServiceHandle(service);
    say("Servicio OrvantaSync registrado (inicio automático, cuenta LocalService). Añade "
        "subdominios con orvanta-syncd add y arráncalo con: net start OrvantaSync");
    return 0;
}

int uninstall_service() {
    SC_HANDLE manager = open_manager(SC_MANAGER_CONNECT);
    if (manager == nullptr) return 1;
    SC_HANDLE service =
        OpenServiceW(manager, SERVICE_NAME, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS);
    const DWORD error = GetLastError();
    CloseServiceHandle(manager);
    if (service == nullptr) {
        if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
            say("El servicio OrvantaSync no estaba registrado.");
            return 0;
        }
        complain(error == ERROR_ACCESS_DENIED
                     ? "hace falta ser administrador para eliminar el servicio."
                     : "no se pudo abrir el servicio (error " + std::to_string(error) + ").");
        return 1;
    }
    SERVICE_STATUS status{};
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    const bool deleted = DeleteService(service) != 0;
    const DWORD delete_error = GetLastError();
    CloseServiceHandle(service);
    if (!deleted) {
        complain("no se pudo eliminar el servicio (error " + std::to_string(delete_error) + ").");
        return 1;
    }
    say("Servicio OrvantaSync eliminado. Su carpeta de estado se conserva.");
    return 0;
}

bool has_service_manager_commands() {
    return true;
}

}  // namespace orvanta
