// Lo que comparten las pruebas de navegador: el servicio de prueba en una carpeta temporal, su
// base por la CLI sqlite3, Chromium real (el del PATH) y las páginas que entran como el usuario,
// por la dirección completa que deja la cookie de la clave, sin nada de internet.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const SERVICIO = process.env.SERVICIO_PRUEBA;
export const CAPTURAS = process.env.CAPTURAS || os.tmpdir();

function chromiumDelPath() {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const c = path.join(dir, 'chromium');
    if (fs.existsSync(c)) return c;
  }
  throw new Error('no se encontró chromium en el PATH');
}

// Lo que imprime el guion de Python sobre el libro Excel del archivo, leído por un lector real
// (openpyxl): el guion recibe la ruta del libro en sys.argv[1].
export function leerLibro(archivo, guion) {
  return execFileSync('/usr/bin/python3', ['-c', guion, archivo], { encoding: 'utf8' });
}

// El servicio de prueba en una carpeta nueva con ese prefijo, y el navegador. Devuelve lo que
// usan las pruebas: la carpeta de datos, la dirección base, la de entrada, la cookie, sql(),
// paginaNueva() y terminar().
export async function arrancar(prefijo) {
  const datos = fs.mkdtempSync(path.join(os.tmpdir(), prefijo));
  const proceso = spawn(SERVICIO, [datos], { stdio: ['pipe', 'pipe', 'inherit'] });
  const [puerto, clave] = await new Promise((ok) => proceso.stdout.once('data', (d) => ok(String(d).trim().split(/\s+/))));
  const base = `http://127.0.0.1:${puerto}`;
  const entrada = `${base}/?clave=${clave}`;
  const db = path.join(datos, 'apoc_estudio.db');
  const navegador = await chromium.launch({
    executablePath: chromiumDelPath(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  return {
    datos, base, entrada, navegador,
    cookie: `brenvia_clave=${clave}`,
    sql: (consulta) => execFileSync('sqlite3', [db, consulta], { encoding: 'utf8' }),
    async paginaNueva(opciones = {}) {
      const contexto = await navegador.newContext({ acceptDownloads: true, viewport: { width: 1180, height: 860 }, ...opciones });
      // Sin internet: todo lo que no vaya al propio programa se corta. Los estilos salen de él.
      await contexto.route((url) => !['127.0.0.1', 'localhost'].includes(url.hostname), (ruta) => ruta.abort());
      const pagina = await contexto.newPage();
      pagina.errores = [];
      pagina.on('console', (m) => { if (m.type() === 'error') pagina.errores.push(m.text()); });
      await pagina.goto(entrada);
      return pagina;
    },
    async terminar() {
      await navegador.close();
      proceso.stdin.end();
      fs.rmSync(datos, { recursive: true, force: true });
    },
  };
}
