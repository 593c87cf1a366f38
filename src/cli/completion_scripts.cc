// The completion scripts. Each one hands the words before the cursor and the
// partial word to "<prog> __complete" and offers what comes back: one
// candidate per line (a tab may separate a description), then ":N", where
// N & 4 means that file names are not wanted.
#include <string>

#include "cli/defaults.h"

namespace talvex::cli {

namespace {

// Turns a template into a finished script by swapping both placeholders in its own copy of the
// text. In func each byte of prog outside ASCII letters and digits becomes an underscore, because
// func ends up inside shell function names. The unchanged prog is used to call and register the
// program: "my-tool" gives the bash function "__my_tool_complete" but is still run as "my-tool".
std::string fill(std::string text, const std::string& prog) {
  std::string func = prog;
  for (char& c : func)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
  auto replace = [&text](const std::string& key, const std::string& value) {
    // Moving pos past the inserted value keeps the search from meeting the key again inside that
    // value, which would otherwise loop without end.
    for (size_t pos = 0; (pos = text.find(key, pos)) != std::string::npos; pos += value.size())
      text.replace(pos, key.size(), value);
  };
  // func holds nothing but letters, digits and underscores, so the second pass cannot mistake
  // inserted text for a placeholder.
  replace("@FUNC@", func);
  replace("@PROG@", prog);
  return text;
}

// The function splits the line up to the cursor itself, because bash's own COMP_WORDS also break
// at "=" and the request needs "--flag=value" in one piece. For "prog -v so" it sends "-v" and
// "so"; after a trailing space the partial word is an empty argument. Candidates are cut at the
// first tab, dropping the description. The directive starts at 4, so an answer without its ":N"
// line leads to no file names, and it is consulted just when no candidate came back.
constexpr const char kBash[] = R"(# bash completion for @PROG@                               -*- shell-script -*-
# Load it with: source <(@PROG@ completion bash)

__@FUNC@_complete() {
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words=()
    read -r -a words <<< "$line"
    local cur=""
    if [[ -n $line && $line != *[[:space:]] && ${#words[@]} -gt 0 ]]; then
        cur=${words[${#words[@]}-1]}
        words=("${words[@]:0:${#words[@]}-1}")
    fi
    local out
    out=$(command @PROG@ __complete "${words[@]:1}" "$cur" 2>/dev/null) || return 0
    local directive=4 item
    local -a items=()
    while IFS= read -r item; do
        case $item in
            :*) directive=${item#:} ;;
            '') ;;
            *) items+=("${item%%$'\t'*}") ;;
        esac
    done <<< "$out"
    COMPREPLY=()
    if (( ${#items[@]} > 0 )); then
        COMPREPLY=("${items[@]}")
    elif (( (directive & 4) == 0 )); then
        # The word bash replaces: after "--flag=" it is the part behind "=".
        local word=${COMP_WORDS[COMP_CWORD]}
        [[ $word == "=" ]] && word=""
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$word")
    fi
    return 0
}

complete -F __@FUNC@_complete @PROG@
)";

// Word 1 is the program, so "before" runs from word 2 to the one ahead of the cursor, and the
// quoted (@) keeps empty words as arguments. Colons in a name are escaped because _describe splits
// name from description at a colon. For "--flag=part" compset takes everything through "=" out of
// the match, leaving _files the part. The last test serves both ways of loading: autoloaded, the
// file's body is itself the first completion call and must answer at once; sourced, it registers
// with compdef.
constexpr const char kZsh[] = R"(#compdef @PROG@
# zsh completion for @PROG@
# Load it with: source <(@PROG@ completion zsh), or save it as _@PROG@ in $fpath.

_@FUNC@() {
    local cur=${words[CURRENT]} out line directive=4 name desc
    local -a before items
    before=("${(@)words[2,CURRENT-1]}")
    out=$(command @PROG@ __complete "${before[@]}" "$cur" 2>/dev/null) || return 1
    for line in "${(@f)out}"; do
        if [[ $line == :* ]]; then
            directive=${line#:}
        elif [[ -n $line ]]; then
            name=${line%%$'\t'*}
            desc=""
            [[ $line == *$'\t'* ]] && desc=${line#*$'\t'}
            name=${name//:/\\:}
            if [[ -n $desc ]]; then items+=("$name:$desc"); else items+=("$name"); fi
        fi
    done
    if (( ${#items} > 0 )); then
        _describe -t values 'completions' items
    elif (( (directive & 4) == 0 )); then
        [[ $cur == -*=* ]] && compset -P '*='
        _files
    else
        return 1
    fi
}

if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then
    _@FUNC@ "$@"
else
    compdef _@FUNC@ @PROG@
fi
)";

// Fish reads "value<TAB>description" itself, so answer lines are echoed unchanged. The math
// expression picks out bit 4: directive 6 gives 1 and blocks file names, 3 gives 0 and allows
// them. Fish replaces the whole token, so for "--src-path=b" the prefix "--src-path=" is put back
// before each path. The final -f turns off fish's own file names, which leaves that choice to the
// function.
constexpr const char kFish[] = R"(# fish completion for @PROG@
# Load it with: @PROG@ completion fish | source

function __@FUNC@_complete
    set -l words (commandline -opc)
    set -e words[1]
    set -l cur (commandline -ct)
    set -l directive 4
    set -l found 0
    for line in (command @PROG@ __complete $words "$cur" 2>/dev/null)
        if string match -q -- ':*' $line
            set directive (string sub -s 2 -- $line)
        else if test -n "$line"
            set found 1
            echo $line
        end
    end
    if test $found -eq 0; and test (math "floor($directive / 4) % 2") -eq 0
        set -l prefix ''
        set -l value $cur
        if string match -q -- '-*=*' $cur
            set prefix (string replace -r '=.*' '=' -- $cur)
            set value (string replace -r '^[^=]*=' '' -- $cur)
        end
        for path in (__fish_complete_path $value)
            echo $prefix$path
        end
    end
end

complete -c @PROG@ -e
complete -c @PROG@ -f -a '(__@FUNC@_complete)'
)";

// The cursor position counts from the start of the whole input, so the command's own offset is
// subtracted before the line is cut there. The @() wrappers keep zero or one word an array, so
// that Count and += work on a list. A candidate without a description repeats its value as the
// tooltip, since CompletionResult refuses an empty one.
constexpr const char kPowerShell[] = R"(# powershell completion for @PROG@
# Load it with: @PROG@ completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName '@PROG@' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $line = $CommandAst.Extent.ToString()
    $upto = $CursorPosition - $CommandAst.Extent.StartOffset
    if ($upto -lt $line.Length) { $line = $line.Substring(0, [Math]::Max(0, $upto)) }
    $words = @(($line -split '\s+') | Where-Object { $_ -ne '' })
    $cur = ''
    if ($line -notmatch '\s$' -and $words.Count -gt 0) {
        $cur = $words[-1]
        $words = @($words | Select-Object -SkipLast 1)
    }
    $request = @($words | Select-Object -Skip 1)
    if ($cur -eq '' -and $PSVersionTable.PSVersion -lt [version]'7.3') {
        # Older versions drop an empty argument on the way to a program.
        $request += '""'
    } else {
        $request += $cur
    }

    $directive = 4
    $items = @()
    foreach ($answer in @(& '@PROG@' __complete @request 2>$null)) {
        if ($answer -like ':*') {
            $directive = [int]$answer.Substring(1)
        } elseif ($answer -ne '') {
            $parts = $answer -split "`t", 2
            $desc = if ($parts.Count -gt 1 -and $parts[1] -ne '') { $parts[1] } else { $parts[0] }
            $items += [System.Management.Automation.CompletionResult]::new(
                $parts[0], $parts[0], 'ParameterValue', $desc)
        }
    }
    if ($items.Count -eq 0 -and ($directive -band 4) -eq 0) {
        return  # nothing: powershell completes file names itself
    }
    $items
}
)";

}  // namespace

std::string BashScript(const std::string& prog) { return fill(kBash, prog); }
std::string ZshScript(const std::string& prog) { return fill(kZsh, prog); }
std::string FishScript(const std::string& prog) { return fill(kFish, prog); }
std::string PowerShellScript(const std::string& prog) { return fill(kPowerShell, prog); }

}  // namespace talvex::cli
