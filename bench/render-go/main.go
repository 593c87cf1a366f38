// The same job as `talvex tmpl render --file` in Go, as a yardstick: read
// the YAML template, render every step of every stage with text/template,
// and write the file steps of "post" below the output root the way talvex
// does (a temporary file created with its final mode, written, flushed,
// renamed over the target, and the folder flushed after each file).
//
//	render-go TEMPLATE OUTPUT-ROOT
package main

import (
	"bytes"
	"fmt"
	"math/rand"
	"os"
	"path/filepath"
	"sort"
	"text/template"

	"gopkg.in/yaml.v3"
)

type Step struct {
	Type      string `yaml:"type"`
	Path      string `yaml:"path"`
	Content   string `yaml:"content"`
	Condition string `yaml:"condition"`
}

type Template struct {
	Description string            `yaml:"description"`
	Stages      map[string][]Step `yaml:"stages"`
}

type NodeInfo struct{ Hostname, OldHostname, Domain, IP string }
type ClusterInfo struct{ Name, Domain, AdminEmail, TimeZone string }
type Context struct {
	Node    NodeInfo
	Cluster ClusterInfo
}

type Rendered struct{ Type, Path, Content string }

func render(name, text string, ctx *Context) (string, error) {
	t, err := template.New(name).Parse(text)
	if err != nil {
		return "", err
	}
	var b bytes.Buffer
	if err := t.Execute(&b, ctx); err != nil {
		return "", err
	}
	return b.String(), nil
}

func writeAtomic(path string, data []byte) error {
	dir := filepath.Dir(path)
	if err := os.MkdirAll(dir, 0o755); err != nil {
		return err
	}
	mode := os.FileMode(0o644)
	if st, err := os.Lstat(path); err == nil && st.Mode().IsRegular() {
		mode = st.Mode().Perm()
	}
	var f *os.File
	var tmp string
	for {
		tmp = filepath.Join(dir, fmt.Sprintf(".%s.tmp-%06d", filepath.Base(path), rand.Intn(1000000)))
		var err error
		f, err = os.OpenFile(tmp, os.O_CREATE|os.O_EXCL|os.O_WRONLY, mode)
		if err == nil {
			break
		}
		if !os.IsExist(err) {
			return err
		}
	}
	if _, err := f.Write(data); err != nil {
		f.Close()
		os.Remove(tmp)
		return err
	}
	if err := f.Sync(); err != nil {
		f.Close()
		os.Remove(tmp)
		return err
	}
	if err := f.Close(); err != nil {
		os.Remove(tmp)
		return err
	}
	if err := os.Rename(tmp, path); err != nil {
		os.Remove(tmp)
		return err
	}
	d, err := os.Open(dir)
	if err == nil {
		d.Sync()
		d.Close()
	}
	return nil
}

func main() {
	if len(os.Args) != 3 {
		fmt.Fprintln(os.Stderr, "usage: render-go TEMPLATE OUTPUT-ROOT")
		os.Exit(2)
	}
	text, err := os.ReadFile(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	var tmpl Template
	if err := yaml.Unmarshal(text, &tmpl); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	ctx := &Context{Node: NodeInfo{Hostname: "h"}}
	names := make([]string, 0, len(tmpl.Stages))
	for name := range tmpl.Stages {
		names = append(names, name)
	}
	sort.Strings(names)
	result := map[string][]Rendered{}
	for _, name := range names {
		var out []Rendered
		for _, s := range tmpl.Stages[name] {
			if s.Condition != "" {
				v, err := render("condition", s.Condition, ctx)
				if err != nil {
					fmt.Fprintln(os.Stderr, err)
					os.Exit(1)
				}
				if v == "" {
					continue
				}
			}
			c, err := render("content", s.Content, ctx)
			if err != nil {
				fmt.Fprintln(os.Stderr, err)
				os.Exit(1)
			}
			out = append(out, Rendered{s.Type, s.Path, c})
		}
		result[name] = out
	}
	for _, s := range result["post"] {
		if s.Type != "file" {
			continue
		}
		target := s.Path
		if !filepath.IsAbs(target) {
			target = filepath.Join(os.Args[2], target)
		}
		if err := writeAtomic(target, []byte(s.Content)); err != nil {
			fmt.Fprintln(os.Stderr, "写入文件", target, "失败:", err)
			os.Exit(1)
		}
	}
}
