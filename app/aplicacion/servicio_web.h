// El servicio web local: la tabla de rutas que llenan los módulos, las negativas que da el
// servicio antes de cualquier trabajo (otro host, otro sitio, camino o método desconocido, dato
// obligatorio ausente), el orden de los manejadores de subida (uno a la vez) y la respuesta
// genérica ante una falla no atrapada. Solo este módulo conoce al servidor HTTP.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenvia::aplicacion {

// Los datos de una petición, ya decodificados. Las vistas valen mientras dura el manejador.
struct peticion {
  std::map<std::string, std::string_view, std::less<>> campos;    // texto y parámetros de consulta
  std::map<std::string, std::string_view, std::less<>> archivos;  // partes de archivo, en bytes
  std::string_view campo(std::string_view nombre) const;
  std::string_view archivo(std::string_view nombre) const;
};

// La respuesta de un manejador; siempre sale con estado 200.
struct respuesta {
  std::string tipo;
  std::string cuerpo;
  std::vector<std::pair<std::string, std::string>> cabeceras;
  bool por_partes = false;  // se envía en trozos, sin largo anunciado
};

respuesta respuesta_pagina(std::string html);
respuesta respuesta_json(const nlohmann::ordered_json& json);

enum class metodo { get, post };

struct ruta {
  metodo verbo;
  std::string camino;
  std::vector<std::string> campos;    // campos de texto (o parámetros de consulta) obligatorios
  std::vector<std::string> archivos;  // partes de archivo obligatorias
  bool de_subida = false;  // manejador de subida: trabaja sin otro de subida a la vez
  bool sensible = false;   // GET que inicia trabajo o entrega datos: se niega a otros sitios
  std::function<respuesta(const peticion&)> manejador;
};

// Agrega una ruta a la tabla. Se llama antes de crear el servidor.
void registrar_ruta(ruta r);

// El servidor HTTP en 127.0.0.1, con la tabla de rutas tal como está al crearlo.
class servidor_local {
 public:
  // Toma el puerto (0: uno libre cualquiera). Lanza std::runtime_error si está ocupado.
  explicit servidor_local(int puerto);
  ~servidor_local();
  servidor_local(const servidor_local&) = delete;
  servidor_local& operator=(const servidor_local&) = delete;

  int puerto() const;
  // Atiende hasta detener(). Bloquea el hilo que la llama.
  void escuchar();
  void detener();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace brenvia::aplicacion
