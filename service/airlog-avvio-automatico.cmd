@echo off
rem Fa ripartire airlog da solo dopo ogni riavvio di Windows: mette nella
rem cartella Esecuzione automatica dell'utente (shell:startup) un collegamento
rem ad airlog.exe con --port PORTA --log 0, che parte nella cartella del log.
rem Nulla viene scaricato o installato; il collegamento e' fatto da PowerShell
rem con WScript.Shell.
rem
rem   airlog-avvio-automatico.cmd PORTA [CARTELLA] [--dry-run]
rem   airlog-avvio-automatico.cmd /rimuovi [PORTA] [--dry-run]
rem
rem CARTELLA e' la cartella del log (air-voltage.log), la corrente se manca.
rem /rimuovi toglie il collegamento della PORTA, o tutti quelli di airlog.
rem --dry-run mostra cosa farebbe, senza fare nulla e senza PowerShell.
rem Uscita: 0 fatto, 1 non riuscito, 2 argomenti sbagliati.
setlocal EnableExtensions DisableDelayedExpansion

set "dry="
set "remove="
set "port="
set "folder="
:args
if "%~1"=="" goto parsed
if /i "%~1"=="--dry-run" (set "dry=1" & shift & goto args)
if /i "%~1"=="/rimuovi" (set "remove=1" & shift & goto args)
if "%~1"=="/?" goto help
if /i "%~1"=="--help" goto help
if not defined port (set "port=%~1" & shift & goto args)
if not defined folder if not defined remove (set "folder=%~f1" & shift & goto args)
>&2 echo airlog-avvio-automatico: argomento di troppo: "%~1"
goto usage

:parsed
if not defined port if not defined remove (
    >&2 echo airlog-avvio-automatico: manca il numero della porta
    goto usage
)
if defined port (
    call :check_port
    if errorlevel 1 goto usage
)

set "startup=%APPDATA%\Microsoft\Windows\Start Menu\Programs\Startup"
if defined remove goto remove

set "exe=%~dp0airlog.exe"
if not defined folder set "folder=%CD%"
if "%folder:~-1%"=="\" if not "%folder:~-2%"==":\" set "folder=%folder:~0,-1%"
set "lnk=%startup%\airlog COM%port%.lnk"
set "arguments=--port %port% --log 0"
if defined dry (
    echo --dry-run, nulla e' stato fatto: il collegamento "%lnk%" avvierebbe "%exe%" %arguments% nella cartella "%folder%"
    exit /b 0
)
if not exist "%exe%" (
    >&2 echo airlog-avvio-automatico: "%exe%" non c'e': tenere questo file accanto ad airlog.exe
    exit /b 1
)
if not exist "%folder%\" (
    >&2 echo airlog-avvio-automatico: la cartella "%folder%" non esiste
    exit /b 1
)
if not exist "%startup%\" mkdir "%startup%" 2>nul
rem The paths reach PowerShell as environment variables, never as part of
rem the command's text, whatever characters they hold. The shortcut is made
rem under a name of its own first: one made before stays if this one fails.
set "made=%startup%\airlog COM%port% (nuovo).lnk"
if exist "%made%" del "%made%"
set "AIRLOG_LNK=%made%"
set "AIRLOG_EXE=%exe%"
set "AIRLOG_ARGUMENTS=%arguments%"
set "AIRLOG_FOLDER=%folder%"
powershell.exe -NoProfile -NonInteractive -Command "$s = (New-Object -ComObject WScript.Shell).CreateShortcut($env:AIRLOG_LNK); $s.TargetPath = $env:AIRLOG_EXE; $s.Arguments = $env:AIRLOG_ARGUMENTS; $s.WorkingDirectory = $env:AIRLOG_FOLDER; $s.Description = 'airlog ' + $env:AIRLOG_ARGUMENTS; $s.Save()" >nul 2>&1
if not exist "%made%" goto failed
move /y "%made%" "%lnk%" >nul
if exist "%made%" goto failed
echo Fatto: "%lnk%" avviera' "%exe%" %arguments% nella cartella "%folder%" a ogni accesso di "%USERNAME%"
exit /b 0

:failed
>&2 echo airlog-avvio-automatico: il collegamento "%lnk%" non e' stato creato
exit /b 1

:remove
rem The shortcuts are listed with dir: a for over a quoted pattern with
rem blanks in it finds nothing in some cmd.exe implementations.
if defined port (set "pattern=airlog COM%port%.lnk") else set "pattern=airlog COM*.lnk"
set "found="
for /f "delims=" %%f in ('dir /b /a-d "%startup%\%pattern%" 2^>nul') do set "found=1"
if not defined found (
    echo Nessun collegamento di airlog da togliere in "%startup%"
    exit /b 0
)
if defined dry (
    for /f "delims=" %%f in ('dir /b /a-d "%startup%\%pattern%" 2^>nul') do echo --dry-run, nulla e' stato fatto: verrebbe tolto "%startup%\%%f"
    exit /b 0
)
set "failed="
for /f "delims=" %%f in ('dir /b /a-d "%startup%\%pattern%" 2^>nul') do (
    del "%startup%\%%f" 2>nul
    if exist "%startup%\%%f" (
        >&2 echo airlog-avvio-automatico: "%startup%\%%f" non si puo' togliere
        set "failed=1"
    ) else (
        echo Tolto: "%startup%\%%f"
    )
)
if defined failed exit /b 1
exit /b 0

rem The port: a whole number from 1 to 256, written without leading zeros.
:check_port
for /f "delims=0123456789" %%c in ("%port%") do goto bad_port
:strip_zero
if "%port:~0,1%"=="0" if not "%port%"=="0" (set "port=%port:~1%" & goto strip_zero)
if not "%port:~3%"=="" goto bad_port
if %port% lss 1 goto bad_port
if %port% gtr 256 goto bad_port
exit /b 0
:bad_port
>&2 echo airlog-avvio-automatico: la porta e' un numero da 1 a 256, non "%port%"
exit /b 1

:help
echo Fa ripartire airlog da solo dopo ogni riavvio di Windows, con un collegamento
echo nella cartella Esecuzione automatica (shell:startup) di questo utente.
call :usage_text
exit /b 0

:usage
call :usage_text 1>&2
exit /b 2

:usage_text
echo uso: airlog-avvio-automatico.cmd PORTA [CARTELLA] [--dry-run]
echo      airlog-avvio-automatico.cmd /rimuovi [PORTA] [--dry-run]
echo   PORTA     la porta seriale dello strumento (5 per COM5)
echo   CARTELLA  la cartella del log, air-voltage.log (se manca: la cartella corrente)
echo   /rimuovi  toglie il collegamento della PORTA, o tutti quelli di airlog
echo   --dry-run mostra il collegamento che farebbe, senza fare nulla
exit /b 0
