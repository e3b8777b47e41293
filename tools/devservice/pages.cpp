/*
 * Builds complete HTML documents as strings. Each public function writes its own title and body
 * and hands them to page, which adds the shared head, styles and closing tags. The only escaping
 * page does is on the title, so the functions that put arguments into a body pass them through
 * html_escape first.
 */
#include "pages.h"

#include "encoding.h"

namespace devservice {
namespace {

// body goes in as raw markup, because callers supply tags in it; text from outside has to be
// escaped before it gets here. title is plain text and must arrive unescaped, or it would be
// escaped twice.
std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html><html lang='es'><head><meta charset='utf-8'>"
           "<meta name='viewport' content='width=device-width, initial-scale=1'>"
           "<title>" +
           html_escape(title) +
           "</title><style>"
           "body{font-family:system-ui,sans-serif;background:#0a0c12;color:#eef0f4;margin:0;"
           "min-height:100vh;display:flex;align-items:center;justify-content:center}"
           "main{max-width:32rem;padding:2rem}a{color:#8b5cf6}"
           ".button{display:inline-block;padding:.6rem 1.2rem;margin:.4rem .4rem 0 0;"
           "border-radius:.4rem;background:#8b5cf6;color:#fff;text-decoration:none}"
           ".button.secondary{background:transparent;border:1px solid #8b5cf6;color:#8b5cf6}"
           "</style></head><body><main>" +
           body + "</main></body></html>";
}

}  // namespace

std::string register_page() {
    return page("Crear cuenta — Orvanta",
                "<h1>Crear cuenta</h1>"
                "<p>Este es el servicio Orvanta de desarrollo: no se crean cuentas nuevas.</p>"
                "<p>Entra en la aplicación con la cuenta de demostración.</p>");
}

std::string panel_page() {
    return page("Panel — Orvanta",
                "<h1>Panel web</h1>"
                "<p>Aquí se crean y se borran los subdominios DNS dinámicos de la cuenta.</p>"
                "<p>En el servicio de desarrollo los subdominios de la cuenta de demostración "
                "son fijos.</p>");
}

std::string download_page(const std::string& version) {
    return page("Descargar — Orvanta",
                "<h1>Descargar Orvanta sync</h1>"
                "<p>Versión publicada: " +
                    html_escape(version) +
                    "</p><p>El servicio de desarrollo no ofrece instaladores.</p>");
}

// Both URLs land inside single-quoted href attributes, so this relies on html_escape covering the
// single quote too; otherwise a URL holding one would end the attribute early. Callers pass the
// URLs unescaped.
std::string consent_page(const std::string& email, const std::string& continue_url,
                         const std::string& cancel_url) {
    return page("Inicia sesión — Google (pruebas)",
                "<h1>Elige una cuenta</h1>"
                "<p>para continuar en Orvanta sync</p>"
                "<p><a class='button' id='continue' href='" +
                    html_escape(continue_url) + "'>Continuar como " + html_escape(email) +
                    "</a><a class='button secondary' id='cancel' href='" + html_escape(cancel_url) +
                    "'>Cancelar</a></p>"
                    "<p><small>Google de pruebas del servicio Orvanta de desarrollo.</small></p>");
}

// reason is plain text, escaped here, so callers cannot use it to add tags.
std::string authorization_error_page(const std::string& reason) {
    return page("Error — Google (pruebas)",
                "<h1>Solicitud no válida</h1><p>" + html_escape(reason) + "</p>");
}

}  // namespace devservice
