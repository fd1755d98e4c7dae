#!/usr/bin/env bash
# Un servidor PostgreSQL descartable para las pruebas de la base compartida.
#
#   servidor_pg.sh iniciar DIR   crea el servidor en DIR/datos (o lo vuelve a arrancar, en el mismo
#                                puerto y con la misma contraseña, si DIR/datos ya existe) y espera
#                                a que acepte conexiones.
#   servidor_pg.sh detener DIR   lo para (pg_ctl stop -m fast) sin dejar procesos; si no estaba
#                                corriendo no hace nada.
#
# El servidor escucha en 127.0.0.1 en un puerto libre (contraseña scram-sha-256) y en un socket Unix
# dentro de DIR (trust: DIR queda con modo 0700, así que solo su dueño llega al socket). Tiene un
# usuario "estudio" con una contraseña al azar, dueño de la base "brenvia". Deja en DIR:
#   conexion.txt  la cadena de conexión libpq por TCP, sin la contraseña
#   pgpass        la línea de archivo de contraseñas de libpq para esa conexión (modo 0600)
#   puerto        el puerto TCP
#   servidor.log  lo que escribe el servidor
# Las pruebas pueden correr como root, y PostgreSQL no arranca como root: entonces el servidor
# corre como "nobody", dueño de DIR.
set -euo pipefail

falla() {
  echo "servidor_pg.sh: $*" >&2
  exit 1
}

[ $# -eq 2 ] || falla "uso: servidor_pg.sh iniciar|detener DIR"
orden=$1
dir=$2
[ -n "$dir" ] || falla "falta la carpeta"

# Lo que haya en el entorno de quien llama (PGHOST, PGPASSFILE, PGDATABASE…) no debe desviar las
# órdenes de este script a otro servidor.
while IFS='=' read -r nombre _; do
  case "$nombre" in PG*) unset "$nombre" ;; esac
done < <(env)

# Los programas del servidor: Debian los pone en /usr/lib/postgresql/<versión>/bin. Se toma la
# versión más nueva instalada que tenga initdb y postgres.
binarios=""
while read -r candidato; do
  [ -x "$candidato/initdb" ] && [ -x "$candidato/postgres" ] && binarios=$candidato
done < <(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V)
if [ -z "$binarios" ] && command -v pg_config >/dev/null 2>&1; then
  candidato=$(pg_config --bindir)
  [ -x "$candidato/initdb" ] && binarios=$candidato
fi
[ -n "$binarios" ] || falla "no se encontró initdb de PostgreSQL (instale el paquete postgresql)"

# Como quién corre el servidor.
if [ "$(id -u)" -eq 0 ]; then
  usuario=nobody
  uid=$(id -u "$usuario") || falla "no existe el usuario $usuario"
  gid=$(id -g "$usuario")
  como_servidor() { setpriv --reuid="$uid" --regid="$gid" --clear-groups -- "$@"; }
else
  como_servidor() { "$@"; }
fi
# Los programas de PostgreSQL corren sin el entorno de quien llama, con un HOME y un locale fijos.
pg() {
  local programa=$1
  shift
  como_servidor env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$dir" "$binarios/$programa" "$@"
}

datos() { echo "$dir/datos"; }

corriendo() {
  [ -f "$(datos)/postmaster.pid" ] && pg pg_ctl status -D "$(datos)" >/dev/null 2>&1
}

mostrar_log() {
  if [ -f "$dir/servidor.log" ]; then
    echo "--- últimas líneas de $dir/servidor.log:" >&2
    tail -n 20 "$dir/servidor.log" >&2
  fi
}

# Un puerto TCP que nadie escucha ahora en 127.0.0.1 (el sistema elige uno al ligar el puerto 0).
puerto_libre() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Arranca el servidor ya creado en el puerto dado; false si no arrancó (el puerto pudo quedar
# ocupado entre elegirlo y ligarlo).
arrancar() {
  local puerto=$1
  pg pg_ctl start -D "$(datos)" -w -t 60 -l "$dir/servidor.log" \
    -o "-c port=$puerto -c listen_addresses=127.0.0.1 -c unix_socket_directories='$dir'" \
    >/dev/null 2>&1
}

psql_admin() {
  pg psql -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$(cat "$dir/puerto")" -U postgres -d postgres "$@"
}

iniciar() {
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd -P)
  # El socket se llama DIR/.s.PGSQL.<puerto>, y la ruta de un socket Unix no pasa de 107 bytes.
  [ $((${#dir} + 17)) -le 107 ] || falla "la ruta $dir es demasiado larga para el socket del servidor"
  chmod 0700 "$dir"
  if [ "$(id -u)" -eq 0 ]; then
    chown -R "$uid:$gid" "$dir"
    como_servidor test -w "$dir" -a -x "$dir" ||
      falla "el usuario $usuario no llega a $dir (¿una carpeta de arriba la cierra?)"
  fi

  if [ -d "$(datos)" ]; then
    # Ya creado: vuelve a arrancar en el mismo puerto, que es el de conexion.txt.
    corriendo && return 0
    [ -f "$dir/puerto" ] || falla "$(datos) existe pero falta $dir/puerto"
    arrancar "$(cat "$dir/puerto")" || {
      mostrar_log
      falla "no volvió a arrancar el servidor en el puerto $(cat "$dir/puerto")"
    }
  else
    rm -f "$dir/servidor.log"
    if ! pg initdb -D "$(datos)" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
      --encoding=UTF8 --locale=C.UTF-8 --no-sync --no-instructions >"$dir/initdb.log" 2>&1; then
      cat "$dir/initdb.log" >&2
      falla "initdb falló en $(datos)"
    fi
    local intento puerto arranco=""
    for intento in 1 2 3 4 5; do
      puerto=$(puerto_libre) || falla "no se pudo elegir un puerto libre"
      if arrancar "$puerto"; then
        arranco=1
        break
      fi
      if corriendo; then
        arranco=1
        break
      fi
    done
    [ -n "$arranco" ] || {
      mostrar_log
      falla "el servidor no arrancó (5 intentos con puertos distintos)"
    }
    echo "$puerto" >"$dir/puerto"
  fi

  local puerto
  puerto=$(cat "$dir/puerto")
  pg pg_isready -q -h 127.0.0.1 -p "$puerto" -t 30 || {
    mostrar_log
    falla "el servidor no acepta conexiones en 127.0.0.1:$puerto"
  }

  if [ ! -f "$dir/pgpass" ]; then
    # Solo letras y cifras: nada que escapar en el archivo de contraseñas ni en el SQL.
    local clave
    clave=$(od -An -N24 -tx1 /dev/urandom | tr -d ' \n')
    psql_admin -c "CREATE ROLE estudio LOGIN PASSWORD '$clave'" \
      -c "CREATE DATABASE brenvia OWNER estudio" >/dev/null ||
      falla "no se pudo crear el usuario estudio y la base brenvia"
    (
      umask 077
      echo "127.0.0.1:$puerto:brenvia:estudio:$clave" >"$dir/pgpass.nuevo"
    )
    chmod 0600 "$dir/pgpass.nuevo"
    mv "$dir/pgpass.nuevo" "$dir/pgpass"
  fi
  echo "host=127.0.0.1 port=$puerto dbname=brenvia user=estudio" >"$dir/conexion.txt"
}

detener() {
  [ -d "$dir" ] || return 0
  dir=$(cd "$dir" && pwd -P)
  [ -f "$(datos)/postmaster.pid" ] || return 0
  # -w espera a que el proceso principal termine y borre postmaster.pid: no quedan procesos.
  if ! pg pg_ctl stop -D "$(datos)" -m fast -w -t 30 >/dev/null 2>&1; then
    corriendo || return 0
    pg pg_ctl stop -D "$(datos)" -m immediate -w -t 30 >/dev/null 2>&1 || {
      mostrar_log
      falla "no se pudo detener el servidor de $(datos)"
    }
  fi
}

case "$orden" in
  iniciar) iniciar ;;
  detener) detener ;;
  *) falla "orden desconocida: $orden (iniciar o detener)" ;;
esac
